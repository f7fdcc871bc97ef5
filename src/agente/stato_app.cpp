/*
 * Assembles the status JSON from the record on disk, the token, App's shared fields, the machine
 * facts and the installed programs. Fields guarded by App are first copied into locals under short
 * locks; the program list comes later and takes its own two locks while it builds its rows.
 * Optional values without content become JSON null, so their keys are still present.
 */
#include "agente/stato_app.h"

#include <string>
#include <utility>
#include <vector>

#include "agente/applicazione.h"
#include "agente/battito.h"
#include "agente/macchina.h"
#include "agente/rilasci.h"
#include "versione.h"

namespace qoz {

using nlohmann::json;

namespace {

// Both branches build a json because the conditional operator finds no common type for a string
// and nullptr.
json testo_o_null(const std::optional<std::string>& testo) {
  return testo ? json(*testo) : json(nullptr);
}

// One element of "programmi"; the caller holds App.rilasci and App.stati.
json voce_programma(const ProgrammaInstallato& p, const std::vector<Rilascio>& rilasci,
                    const StatiAggiornamento& stati) {
  const std::optional<Rilascio> nuovo = primo_rilascio_nuovo(rilasci, p.slug, p.versione);
  const auto stato = stati.find(p.slug);
  return json{
      {"nome", p.nome},
      {"nuova", nuovo ? json(nuovo->versione) : json(nullptr)},
      {"slug", p.slug},
      {"stato", stato != stati.end() ? json(stato->second) : json(nullptr)},
      {"versione", p.versione},
  };
}

json programmi(App& stato_condiviso, const piattaforma::Sistema& sistema) {
  json elenco = json::array();
  // Both guards live until the return, so every row is built from one view of releases and states.
  // Code that needs both must also lock rilasci first, or two threads could wait for each other.
  auto rilasci = stato_condiviso.rilasci.blocca();
  auto stati = stato_condiviso.stati.blocca();
  for (const ProgrammaInstallato& p : programmi_installati(sistema)) {
    elenco.push_back(voce_programma(p, *rilasci, *stati));
  }
  return elenco;
}

}  // namespace

json problema_json(std::optional<Problema> problema) {
  return problema ? json(std::string(nome_problema(*problema))) : json(nullptr);
}

json stato_app(const Applicazione& app) {
  App& condiviso = app.app();
  const Stato stato = carica_stato(app.sistema());
  std::optional<std::string> codice;
  {
    // The inner braces release this lock before the token is read and the next lock is taken.
    auto collegamento = condiviso.collegamento.blocca();
    if (*collegamento) codice = (*collegamento)->codice;
  }
  const bool collegato = leggi_token(app.sistema()).has_value();
  std::optional<Problema> errore_collegamento = *condiviso.errore_collegamento.blocca();

  json oggetto = json::object();
  oggetto["versione"] = std::string(VERSIONE);
  oggetto["collegato"] = collegato;
  oggetto["email"] = testo_o_null(stato.email);
  oggetto["ultimoContattoMs"] =
      stato.ultimoContattoMs ? json(*stato.ultimoContattoMs) : json(nullptr);
  oggetto["problema"] = problema_json(stato.problema);
  oggetto["avvisato"] = stato.avvisato;
  oggetto["codice"] = testo_o_null(codice);
  oggetto["erroreCollegamento"] = problema_json(errore_collegamento);
  oggetto["macchina"] = json_macchina(dati_macchina(app.sistema()));
  oggetto["programmi"] = programmi(condiviso, app.sistema());
  oggetto["avvioAutomatico"] = stato.avvioAutomatico;
  oggetto["aggiornaAuto"] = stato.aggiornaAuto;
  // A problem with avvisato still false gives its name under "problema" but null here. The &&
  // tests the optional before it is dereferenced.
  oggetto["testoProblema"] = stato.avvisato && stato.problema
                                 ? json(std::string(testo_problema(*stato.problema)))
                                 : json(nullptr);
  return oggetto;
}

}  // namespace qoz
