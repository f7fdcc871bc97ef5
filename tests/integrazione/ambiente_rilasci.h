// An application handle for the release, installation and update-pass tests: the development
// server on loopback, the real curl and OpenSSL adapters, and fakes for the rest (the state
// folder in a temporary folder, virtual time, recorded events and installer starts).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agente/applicazione.h"
#include "agente/tipi.h"
#include "avvio_automatico_finto.h"
#include "orologio_finto.h"
#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/http_curl.h"
#include "rete_locale.h"
#include "server_sviluppo.h"
#include "shell_finta.h"
#include "sistema_finto.h"
#include "thread_finto.h"

namespace qoz::test {

inline Rilascio come_rilascio(const finti::RilascioPubblicato& r) {
  return {r.slug, r.versione, r.indirizzo, r.sha256, r.firma};
}

// Members are public: tables of cases reach them.
class AmbienteRilasci : public ::testing::Test {
 public:
  void SetUp() override {
    qoz::test::senza_proxy();
    auto base = server.avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    base_ = *base;
    sistema.imposta_variabile("QOZ_STATO", cartella.percorso().string());
    sistema.imposta_variabile("QOZ_URL", base_);
    shell.aggiungi_finestra(std::string(FINESTRA_PRINCIPALE));
  }

  // Built on first use, so that a test can pick the system port and the HTTP limits first.
  const Applicazione& app() {
    if (!app_) {
      piattaforma::Porte porte{sistema_ != nullptr ? sistema_ : &sistema,
                               &orologio,
                               http_ != nullptr ? http_ : &http,
                               nullptr,
                               &crittografia,
                               &thread};
      app_ = Applicazione::crea(porte, avvio_automatico, false);
      app_->lega_shell(shell);
    }
    return *app_;
  }

  std::filesystem::path stato() const { return cartella.percorso(); }
  std::filesystem::path aggiornamenti() const { return cartella.percorso() / "aggiornamenti"; }

  // Runs `lavoro` on a thread of its own, advancing virtual time whenever it sleeps, until it
  // returns; gives the virtual time that went by.
  std::chrono::seconds fino_in_fondo(const std::function<void()>& lavoro) {
    const auto inizio = orologio.adesso();
    std::atomic<bool> fatto{false};
    std::thread filo([&] {
      lavoro();
      fatto = true;
    });
    while (!fatto) {
      if (orologio.attendi_dormienti(1, std::chrono::milliseconds(5))) {
        orologio.avanza(std::chrono::seconds(1));
      }
    }
    filo.join();
    return std::chrono::duration_cast<std::chrono::seconds>(orologio.adesso() - inizio);
  }

  std::string stato_di(const std::string& slug) {
    auto stati = app().app().stati.blocca();
    const auto it = stati->find(slug);
    return it == stati->end() ? "(nessuno)" : it->second;
  }

  std::size_t eventi_aggiornato() const {
    const auto eventi = shell.eventi();
    return static_cast<std::size_t>(std::ranges::count(eventi, std::string(EVENTO_AGGIORNATO)));
  }

  finti::ServerSviluppo server;
  finti::CartellaTemporanea cartella;
  finti::SistemaFinto sistema;
  // Other ports, when set before app().
  piattaforma::Sistema* sistema_ = nullptr;
  piattaforma::FabbricaHttp* http_ = nullptr;
  finti::OrologioFinto orologio;
  piattaforma::os_linux::FabbricaHttpCurl http;
  piattaforma::os_linux::CrittografiaLinux crittografia;
  finti::ThreadFinto thread;
  finti::AvvioAutomaticoFinto avvio_automatico;
  finti::ShellFinta shell;
  std::string base_;

 private:
  std::optional<Applicazione> app_;
};

}  // namespace qoz::test
