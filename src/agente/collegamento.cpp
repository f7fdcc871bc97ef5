/*
 * Obtains a token for this PC by having the user confirm a link in the browser. avvia_collegamento
 * claims collegamento_in_corso and starts a thread, which requests the link, opens its address and
 * polls with the secret until an outcome or the deadline. App.collegamento shows the code and
 * address to the rest of the program and doubles as the cancel switch: emptying it stops the
 * polling. A token received is stored and followed by a heartbeat. The flag is lowered after the
 * run has written its result, so a new run cannot mix with it.
 */
#include "agente/collegamento.h"

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <utility>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "agente/battito.h"
#include "agente/json.h"
#include "agente/macchina.h"
#include "agente/servizio.h"
#include "agente/tray.h"

namespace qoz {

namespace {

using Tipo = json_rigido::Valore::Tipo;

// The start request with the machine facts; the kind of the failure when it gives no link.
std::expected<NuovoCollegamento, Problema> richiedi_collegamento(const Applicazione& app) {
  const Macchina macchina = dati_macchina(app.sistema());
  // Stays empty when there is no HTTP service or client, and is then judged below like a request
  // that got no answer.
  Risposta risposta;
  if (app.porte().http != nullptr) {
    if (auto client = client_http(*app.porte().http)) {
      risposta = richiesta_post(**client, app.sistema(), "/api/v1/collegamento", std::nullopt,
                                json_macchina(macchina));
    }
  }
  std::optional<NuovoCollegamento> nuovo;
  if (risposta_riuscita(risposta.get())) {
    if (auto corpo = leggi_corpo_servizio(*risposta)) nuovo = nuovo_collegamento_da_testo(*corpo);
  }
  // The last argument tells whether a link could be read from the body. The dereference of nuovo
  // below relies on this call reporting a problem whenever there is none.
  const auto problema = problema_da_esito(app.porte(), risposta.get(), nuovo.has_value());
  if (problema) return std::unexpected(*problema);
  return std::move(*nuovo);
}

// One poll on a new client.
RispostaInterrogazione interroga(const Applicazione& app, const std::string& segreto) {
  // The empty result means ancora: a poll that fails for a passing reason does not end the run,
  // and the next one tries again.
  if (app.porte().http == nullptr) return {};
  auto client = client_http(*app.porte().http);
  if (!client) return {};
  Risposta risposta = richiesta_post(**client, app.sistema(), "/api/v1/collegamento/stato",
                                     std::nullopt, nlohmann::json{{"segreto", segreto}});
  if (!risposta) return {};
  // Tested before the general success check, which would turn a 404 into ancora and keep polling a
  // dead request until the deadline.
  if (risposta->stato() == 404) return {EsitoInterrogazione::finito, {}};
  if (!risposta_riuscita(risposta.get())) return {};
  const auto corpo = leggi_corpo_servizio(*risposta);
  if (!corpo) return {};
  return interrogazione_da_testo(*corpo);
}

bool collegamento_presente(App& a) { return a.collegamento.blocca()->has_value(); }

// Polls until a token comes, the request is gone, the link is cancelled or the time is up.
std::optional<std::string> attendi_conferma(const Applicazione& app, const std::string& segreto) {
  piattaforma::Orologio& orologio = app.orologio();
  const auto scadenza = orologio.adesso() + DURATA_MAX_COLLEGAMENTO;
  // Both conditions are checked before the sleep, so a cancel or the deadline falling within those
  // 3 s still lets one more poll out. With 900 s and 3 s pauses a run makes about 300 polls at
  // most.
  while (orologio.adesso() < scadenza && collegamento_presente(app.app())) {
    orologio.dormi(PAUSA_COLLEGAMENTO);
    // A poll that went out is acted on in full, even when the link was cancelled meanwhile.
    RispostaInterrogazione r = interroga(app, segreto);
    if (r.esito == EsitoInterrogazione::finito) return std::nullopt;
    if (r.esito == EsitoInterrogazione::collegato) return std::move(r.token);
  }
  return std::nullopt;
}

// The token stored, the problem cleared and the first heartbeat; nothing when the token
// cannot be stored.
void completa(const Applicazione& app, std::string_view token) {
  if (!salva_token(app.sistema(), token)) return;
  // Cleared before the heartbeat, so that a problem from the time before this token does not
  // linger. If that heartbeat fails, problemaDalMs starts afresh and the notification threshold
  // counts from there.
  modifica_stato(app.sistema(), [](Stato& s) {
    s.problema = std::nullopt;
    s.problemaDalMs = std::nullopt;
    s.avvisato = false;
  });
  // Runs on the linking thread, so the link stays visible in App until the heartbeat returns.
  esegui_battito(app);
}

// The body of the linking thread: one run, to its end.
void esegui_collegamento(const Applicazione& app) {
  App& a = app.app();
  auto nuovo = richiedi_collegamento(app);
  if (!nuovo) {
    *a.errore_collegamento.blocca() = nuovo.error();
    // Lowered after the error is stored: a run started from here on clears that error, and this
    // one can no longer write over it.
    a.collegamento_in_corso.store(false);
    app.shell().emetti(EVENTO_AGGIORNATO);
    return;
  }
  apri_nel_browser(app.sistema(), nuovo->indirizzo);
  *a.collegamento.blocca() = CollegamentoInAttesa{nuovo->codice, nuovo->indirizzo};
  app.shell().emetti(EVENTO_AGGIORNATO);

  // The link must already be in App here, because attendi_conferma takes an empty one for a cancel
  // and would return at once.
  if (auto token = attendi_conferma(app, nuovo->segreto)) completa(app, *token);

  *a.collegamento.blocca() = std::nullopt;
  // Lowered after the link is emptied; the other way round, a new run could store its link and
  // have it wiped by this one.
  a.collegamento_in_corso.store(false);
  aggiorna_tray(app);
  app.shell().emetti(EVENTO_AGGIORNATO);
}

}  // namespace

std::optional<NuovoCollegamento> nuovo_collegamento_da_testo(std::string_view testo) {
  static constexpr std::array<std::string_view, 3> chiavi = {"codice", "segreto", "indirizzo"};
  const auto valore = json_rigido::analizza(testo);
  if (!valore) return std::nullopt;
  // The fields come back in the order of chiavi, which the indexes 0, 1 and 2 below depend on.
  const auto campi =
      json_rigido::campi_record(*valore, chiavi, json_rigido::Posizioni::esattamente);
  if (!campi) return std::nullopt;
  auto codice = json_rigido::leggi_stringa((*campi)[0]);
  auto segreto = json_rigido::leggi_stringa((*campi)[1]);
  auto indirizzo = json_rigido::leggi_stringa((*campi)[2]);
  if (!codice || !segreto || !indirizzo) return std::nullopt;
  return NuovoCollegamento{std::move(*codice), std::move(*segreto), std::move(*indirizzo)};
}

RispostaInterrogazione interrogazione_da_testo(std::string_view testo) {
  const auto valore = json_rigido::analizza(testo);
  if (!valore || valore->tipo != Tipo::oggetto) return {};
  const auto stato = json_rigido::membro_unico(*valore, "stato");
  if (!stato || *stato == nullptr || (*stato)->tipo != Tipo::stringa ||
      (*stato)->testo != "collegato") {
    return {};
  }
  const auto token = json_rigido::membro_unico(*valore, "token");
  // "collegato" without a usable token counts as ancora, so polling goes on and no empty token is
  // ever handed to completa from here.
  if (!token || *token == nullptr || (*token)->tipo != Tipo::stringa) return {};
  return {EsitoInterrogazione::collegato, (*token)->testo};
}

void avvia_collegamento(Applicazione app) {
  App& stato = app.app();
  // Only the caller that raises the flag goes on, so the error cleared next cannot belong to a run
  // in progress.
  if (stato.collegamento_in_corso.exchange(true)) return;
  *stato.errore_collegamento.blocca() = std::nullopt;
  // The lambda holds its own copy of app, since the thread outlives this call.
  if (!app.avvia_thread("qoz-collega", [app] { esegui_collegamento(app); })) {
    stato.collegamento_in_corso.store(false);  // no run: a later start may try again
  }
}

}  // namespace qoz
