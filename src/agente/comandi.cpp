#include "agente/comandi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "agente/battito.h"
#include "agente/collegamento.h"
#include "agente/installazione.h"
#include "agente/rilasci.h"
#include "agente/servizio.h"
#include "agente/stato_app.h"
#include "versione.h"

namespace qoz {

using nlohmann::json;
using piattaforma::ChiamataComando;
using piattaforma::RispostaComando;

namespace {

void risolvi(const ChiamataComando& c, json valore) {
  if (c.risposta) c.risposta->risolvi(std::move(valore));
}

// Stands in for a pool task's answer handle: whatever the task does not answer (it threw, or
// it was dropped without running) is answered with the fallback when the last copy goes.
class RispostaConRiserva final : public RispostaComando {
 public:
  RispostaConRiserva(std::shared_ptr<RispostaComando> risposta, json riserva)
      : risposta_(std::move(risposta)), riserva_(std::move(riserva)) {}
  ~RispostaConRiserva() override { risolvi_riserva(); }
  RispostaConRiserva(const RispostaConRiserva&) = delete;
  RispostaConRiserva& operator=(const RispostaConRiserva&) = delete;

  void risolvi(json valore) override {
    if (!data_.exchange(true) && risposta_) risposta_->risolvi(std::move(valore));
  }
  void rifiuta(json valore) override {
    if (!data_.exchange(true) && risposta_) risposta_->rifiuta(std::move(valore));
  }
  void risolvi_riserva() {
    if (!data_.exchange(true) && risposta_) risposta_->risolvi(std::move(riserva_));
  }

 private:
  std::shared_ptr<RispostaComando> risposta_;
  json riserva_;
  std::atomic<bool> data_{false};
};

// Hands `lavoro` to the shell's pool with the call's answer handle behind a fallback. The task
// is given the call with that handle in place, so the arguments it reads reject through it.
template <class Lavoro>
void nel_pool(const Applicazione& app, ChiamataComando chiamata, json riserva, Lavoro lavoro) {
  auto risposta =
      std::make_shared<RispostaConRiserva>(std::move(chiamata.risposta), std::move(riserva));
  chiamata.risposta = risposta;
  try {
    app.shell().nel_pool([app, chiamata = std::move(chiamata), risposta, lavoro]() {
      try {
        lavoro(app, chiamata);
      } catch (...) {
        risposta->risolvi_riserva();
      }
    });
  } catch (...) {
    // Not handed over: the task and its handle are gone, so the fallback has answered.
  }
}

// Starts a worker; whether it started or not, the call is answered null (a failed start
// leaves nothing behind, and the next call may try again).
template <class Lavoro>
void avvia_lavoro(const Applicazione& app, const ChiamataComando& c, std::string_view nome,
                  Lavoro lavoro) {
  (void)app.avvia_thread(nome, [app, lavoro] { lavoro(app); });
  risolvi(c, nullptr);
}

// --- Commands on the UI thread ------------------------------------------------------------

void info(const Applicazione&, ChiamataComando& c) { risolvi(c, testo_info()); }

void comando_stato_app(const Applicazione& app, ChiamataComando& c) { risolvi(c, stato_app(app)); }

void collega(const Applicazione& app, ChiamataComando& c) {
  avvia_collegamento(app);
  risolvi(c, nullptr);
}

void annulla_collegamento(const Applicazione& app, ChiamataComando& c) {
  *app.app().collegamento.blocca() = std::nullopt;
  app.shell().emetti(EVENTO_AGGIORNATO);
  risolvi(c, nullptr);
}

void apri_pagina_collegamento(const Applicazione& app, ChiamataComando& c) {
  std::optional<std::string> indirizzo;
  {
    auto collegamento = app.app().collegamento.blocca();
    if (*collegamento) indirizzo = (*collegamento)->indirizzo;
  }
  if (indirizzo) apri_nel_browser(app.sistema(), *indirizzo);
  risolvi(c, nullptr);
}

void apri_account(const Applicazione& app, ChiamataComando& c) {
  apri_nel_browser(app.sistema(), indirizzo_base(app.sistema()) + "/");
  risolvi(c, nullptr);
}

void imposta_avvio(const Applicazione& app, ChiamataComando& c) {
  const std::optional<bool> attivo = c.argomento_bool("attivo");
  if (!attivo) return;
  auto& servizio = app.avvio_automatico();
  const auto esito = *attivo ? servizio.abilita() : servizio.disabilita();
  if (!esito) {
    if (c.risposta) c.risposta->rifiuta(esito.error());
    return;
  }
  modifica_stato(app.sistema(), [&](Stato& s) { s.avvioAutomatico = *attivo; });
  risolvi(c, nullptr);
}

void imposta_aggiorna_auto(const Applicazione& app, ChiamataComando& c) {
  const std::optional<bool> attivo = c.argomento_bool("attivo");
  if (!attivo) return;
  modifica_stato(app.sistema(), [&](Stato& s) { s.aggiornaAuto = *attivo; });
  risolvi(c, nullptr);
}

// --- Commands on a worker thread ----------------------------------------------------------

void riprova(const Applicazione& app, ChiamataComando& c) {
  avvia_lavoro(app, c, "qoz-riprova", esegui_riprova);
}

void scollega(const Applicazione& app, ChiamataComando& c) {
  avvia_lavoro(app, c, "qoz-scollega", scollega_questo_pc);
}

void controlla_aggiornamenti(const Applicazione& app, ChiamataComando& c) {
  avvia_lavoro(app, c, "qoz-controlla", aggiorna_elenco_rilasci);
}

// Undoes the "in corso" of an update that did not start, unless something else has changed
// the entry meanwhile.
void ripristina_stato(const Applicazione& app, const std::string& slug,
                      std::optional<std::string> prima) {
  auto stati = app.app().stati.blocca();
  const auto it = stati->find(slug);
  if (it == stati->end() || it->second != STATO_IN_CORSO) return;
  if (prima)
    it->second = std::move(*prima);
  else
    stati->erase(it);
}

// The release by slug alone (the first entry, newer or not), then "in corso" tested and set
// in one hold of App.stati; the two locks are never held together.
void aggiorna(const Applicazione& app, ChiamataComando& c) {
  const std::optional<std::string> slug = c.argomento_stringa("slug");
  if (!slug) return;
  std::optional<Rilascio> scelto;
  {
    auto rilasci = app.app().rilasci.blocca();
    const auto it = std::ranges::find(*rilasci, *slug, &Rilascio::slug);
    if (it != rilasci->end()) scelto = *it;
  }
  if (!scelto) return risolvi(c, nullptr);
  bool in_corso = false;
  // A failed start puts back what was there, so that nothing blocks a later call.
  std::optional<std::string> prima;
  {
    auto stati = app.app().stati.blocca();
    const auto it = stati->find(*slug);
    if (it != stati->end()) {
      if (it->second == STATO_IN_CORSO)
        in_corso = true;
      else
        prima = std::exchange(it->second, std::string(STATO_IN_CORSO));
    } else {
      stati->emplace(*slug, STATO_IN_CORSO);
    }
  }
  if (!in_corso) {
    const bool avviato = app.avvia_thread("qoz-installa",
                                          [app, rilascio = std::move(*scelto)] {
                                            esegui_aggiornamento(app, rilascio);
                                          })
                             .has_value();
    if (!avviato) ripristina_stato(app, *slug, std::move(prima));
  }
  risolvi(c, nullptr);
}

// --- Commands on the shell's pool ---------------------------------------------------------

void elenco_pc(const Applicazione& app, ChiamataComando& c) {
  nel_pool(app, std::move(c), json::array(), [](const Applicazione& a, const ChiamataComando& t) {
    risolvi(t, json_elenco_pc(richiesta_elenco_pc(a)));
  });
}

void scollega_altro_pc(const Applicazione& app, ChiamataComando& c) {
  nel_pool(app, std::move(c), false, [](const Applicazione& a, const ChiamataComando& t) {
    const std::optional<std::string> id = t.argomento_stringa("id");
    if (!id) return;
    risolvi(t, richiesta_scollega_altro_pc(a, *id));
  });
}

struct Comando {
  std::string_view nome;
  void (*esegui)(const Applicazione&, ChiamataComando&);
};

constexpr std::array<Comando, 14> COMANDI{{
    {"info", info},
    {"stato_app", comando_stato_app},
    {"collega", collega},
    {"annulla_collegamento", annulla_collegamento},
    {"apri_pagina_collegamento", apri_pagina_collegamento},
    {"apri_account", apri_account},
    {"riprova", riprova},
    {"scollega", scollega},
    {"elenco_pc", elenco_pc},
    {"scollega_altro_pc", scollega_altro_pc},
    {"imposta_avvio", imposta_avvio},
    {"imposta_aggiorna_auto", imposta_aggiorna_auto},
    {"controlla_aggiornamenti", controlla_aggiornamenti},
    {"aggiorna", aggiorna},
}};

}  // namespace

std::string testo_info() {
  std::string t = "QOZ Account ";
  t += VERSIONE;
  t += "\nL'account unico per i programmi di Corvanta.";
  return t;
}

bool invoca_gestore(const Applicazione& app, ChiamataComando chiamata) {
  return gestore_comandi(app, std::move(chiamata));
}

bool gestore_comandi(const Applicazione& app, ChiamataComando chiamata) {
  // Byte equality of the whole name: no case folding, no trimming.
  const auto it = std::ranges::find(COMANDI, std::string_view(chiamata.nome), &Comando::nome);
  if (it == COMANDI.end()) return false;
  it->esegui(app, chiamata);
  return true;
}

void esegui_riprova(const Applicazione& app) { esegui_battito(app); }

void esegui_aggiornamento(const Applicazione& app, const Rilascio& rilascio) {
  installa_rilascio(app, rilascio);
  esegui_battito(app);
}

json json_elenco_pc(const std::vector<AltroPc>& elenco) {
  const auto testo_o_null = [](const std::optional<std::string>& t) {
    return t ? json(*t) : json(nullptr);
  };
  json risposta = json::array();
  for (const AltroPc& pc : elenco) {
    risposta.push_back(json{{"id", pc.id},
                            {"nome", pc.nome},
                            {"sistema", testo_o_null(pc.sistema)},
                            {"ultimoContatto", testo_o_null(pc.ultimoContatto)},
                            {"questo", pc.questo}});
  }
  return risposta;
}

}  // namespace qoz
