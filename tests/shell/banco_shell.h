// A fixture holding one real GTK shell with the window "principale" on test page files, and a
// fake command dispatcher that also collects what the page reports with invoke("risultato").
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "ambiente_shell.h"
#include "shell/gtk/applicazione_gtk.h"

namespace qoz::prove {

// Derived fixtures fill file_, contesto_ and impostazioni_ first, then call costruisci(), which
// hands them to the shell. Tests turn the main loop themselves through pompa_fino.
class BancoShell : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  BancoShell() {
    static std::atomic<int> numero{0};
    contesto_.nome_prodotto = "Prova Shell";
    // The process id and the counter keep identifiers apart, between parallel processes and
    // between tests of one process: the second fixture of process 4711 gets
    // "example.qoz.ProvaShell.p4711n2".
    contesto_.identificatore =
        "example.qoz.ProvaShell.p" + std::to_string(getpid()) + "n" + std::to_string(++numero);
    contesto_.politica_sicurezza =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "script-src 'self'";
    contesto_.permessi = {{"principale", {"event:listen", "event:unlisten"}}};
    contesto_.icona_finestra_png = png_piccolo();
    piattaforma::RecordFinestra r;
    r.etichetta = "principale";
    r.pagina_iniziale = "index.html";
    r.titolo = "Prova è";
    r.larghezza = 520;
    r.altezza = 340;
    r.ridimensionabile = false;
    r.massimizzabile = false;
    r.visibile = false;
    contesto_.finestre = {r};
    impostazioni_.istanza_singola = false;
    impostazioni_.gestore_comandi = [this](piattaforma::Shell&, piattaforma::ChiamataComando c) {
      return gestisci(c);
    };
  }

  // The threads are joined first, so no late answer arrives after the shell has gone. The shell is
  // then dropped explicitly because its handler uses blocco_ and risultati_, which are declared
  // after app_ and would otherwise be destroyed before it.
  ~BancoShell() override {
    for (std::thread& t : fili_) t.join();
    app_.reset();
  }

  // Add every page file before this call: the table points at bytes held by file_, whose vector
  // may move its entries when it grows.
  void costruisci() {
    contesto_.file = file_.tabella();
    auto app = shell::gtk::ApplicazioneGtk::crea(contesto_, impostazioni_, {"prova"});
    ASSERT_TRUE(app.has_value()) << app.error();
    ASSERT_TRUE(*app);
    app_ = std::move(*app);
    app_->avvia_senza_ciclo();
  }

  piattaforma::Shell& shell() { return app_->shell(); }

  // What the page reported under this name; null when it did not within the bound.
  json risultato(const std::string& nome) {
    // A timeout is not reported here: the lookup below then finds nothing and gives null, the same
    // as a page that reported null. Use riportato() to tell the two apart.
    pompa_fino([&] { return riportato(nome); });
    std::lock_guard b(blocco_);
    auto it = risultati_.find(nome);
    return it == risultati_.end() ? json() : it->second;
  }
  bool riportato(const std::string& nome) {
    std::lock_guard b(blocco_);
    return risultati_.contains(nome);
  }

  bool gestisci(const piattaforma::ChiamataComando& c) {
    if (c.nome == "risultato") {
      auto nome = c.argomento_stringa("nome");
      if (!nome) return true;
      {
        std::lock_guard b(blocco_);
        // A second report under the same name replaces the first, and a missing "valore" is kept
        // as null. The lock ends with this block, before the page is answered.
        risultati_[*nome] = c.argomenti.value("valore", json());
      }
      c.risposta->risolvi(nullptr);
      return true;
    }
    if (c.nome == "caricata") {  // the page's script ran: one more load
      ++caricate_;
      c.risposta->risolvi(nullptr);
      return true;
    }
    if (c.nome == "eco") {
      c.risposta->risolvi(c.argomenti);
      return true;
    }
    if (c.nome == "leggi_bool") {
      if (auto v = c.argomento_bool("attivo")) c.risposta->risolvi(*v);
      return true;
    }
    if (c.nome == "in_ritardo") {
      // Answered from another thread once this call has returned.
      fili_.emplace_back([risposta = c.risposta] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        risposta->risolvi("tardi");
      });
      return true;
    }
    if (c.nome == "perso") return true;  // the answer handle is dropped unanswered
    if (c.nome == "doppio") {
      c.risposta->risolvi(1);
      c.risposta->risolvi(2);
      c.risposta->rifiuta(3);
      return true;
    }
    if (c.nome == "risposto_e_falso") {
      c.risposta->risolvi("già");
      return false;
    }
    return false;
  }

  piattaforma::ContestoShell contesto_;
  piattaforma::ImpostazioniShell impostazioni_;
  FilePagina file_;
  std::unique_ptr<shell::gtk::ApplicazioneGtk> app_;
  std::vector<std::thread> fili_;
  std::atomic<int> caricate_{0};
  std::mutex blocco_;
  std::map<std::string, json> risultati_;
};

}  // namespace qoz::prove
