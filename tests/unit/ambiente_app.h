// An application handle on fakes: system, clock, start-at-log-on and shell, with the state
// folder in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "avvio_automatico_finto.h"
#include "orologio_finto.h"
#include "shell_finta.h"
#include "sistema_finto.h"
#include "thread_finto.h"

namespace qoz::test {

// The fakes behind one handle. The setup step starts a monitor thread that keeps the handle,
// and so these fakes, until the process ends: they are never freed, but stay reachable from
// `tenuti()` so that the leak checker does not count them.
struct Finti {
  finti::SistemaFinto sistema;
  finti::OrologioFinto orologio;
  finti::AvvioAutomaticoFinto avvio_automatico;
  finti::FabbricaShellFinta fabbrica;
  finti::ThreadFinto thread;
  finti::ShellFinta& shell = fabbrica.shell;
};

inline std::vector<std::unique_ptr<Finti>>& tenuti() {
  static auto* tutti = new std::vector<std::unique_ptr<Finti>>;  // never destroyed: see above
  return *tutti;
}

inline Finti& nuovi_finti() {
  static std::mutex m;
  std::lock_guard blocco(m);
  return *tenuti().emplace_back(std::make_unique<Finti>());
}

class AmbienteApp {
 public:
  AmbienteApp() : f(nuovi_finti()) { f.sistema.dati_locali = cartella.percorso(); }

  piattaforma::Porte porte() {
    return {&f.sistema, &f.orologio, http, nullptr, nullptr, &f.thread};
  }

  // A handle bound to the fake shell, which holds the main window (hidden).
  Applicazione crea_app(bool avvio_nascosto = false) {
    Applicazione app = Applicazione::crea(porte(), f.avvio_automatico, avvio_nascosto);
    f.shell.aggiungi_finestra(std::string(FINESTRA_PRINCIPALE));
    app.lega_shell(f.shell);
    return app;
  }

  std::filesystem::path cartella_stato() { return qoz::cartella_stato(f.sistema); }
  void collega() { ASSERT_TRUE(salva_token(f.sistema, "token-di-prova")); }
  void scrivi_stato(const Stato& s) { salva_stato(f.sistema, s); }
  bool finestra_visibile() { return f.shell.finestra(FINESTRA_PRINCIPALE)->visibile; }

  finti::CartellaTemporanea cartella;
  Finti& f;
  // The HTTP port, for tests that reach a server; null where the subject sends nothing.
  piattaforma::FabbricaHttp* http = nullptr;
};

}  // namespace qoz::test
