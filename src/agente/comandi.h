// The commands that the page calls by name: the dispatcher and the fourteen commands.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agente/scollegamento.h"
#include "agente/tipi.h"
#include "piattaforma/shell.h"

namespace qoz {

class Applicazione;

// "QOZ Account <version>" and the product line, joined by one line feed.
std::string testo_info();

// The shell's command handler: hands the call to gestore_comandi.
bool invoca_gestore(const Applicazione& app, piattaforma::ChiamataComando chiamata);
// Called on the UI thread, one call at a time. True when the name is one of the commands
// (matched byte for byte): the call is answered, or will be by its worker or pool task. False,
// unanswered, when it names none. A missing or mistyped argument is rejected by the call's
// argument reader and the command does not run.
bool gestore_comandi(const Applicazione& app, piattaforma::ChiamataComando chiamata);

// The body of the "riprova" worker: one heartbeat.
void esegui_riprova(const Applicazione& app);
// The body of the "aggiorna" worker: installs the release, then one heartbeat.
void esegui_aggiornamento(const Applicazione& app, const Rilascio& rilascio);

// The answer of "elenco_pc": one object per PC in the list's order, absent texts as null.
nlohmann::json json_elenco_pc(const std::vector<AltroPc>& elenco);

}  // namespace qoz
