// The commands that the page calls by name.
#pragma once

#include <string>

#include "piattaforma/shell.h"

namespace qoz {

class Applicazione;

// "QOZ Account <version>" and the product line, joined by one line feed.
std::string testo_info();

// The shell's command handler: hands the call to gestore_comandi.
bool invoca_gestore(const Applicazione& app, piattaforma::ChiamataComando chiamata);
// True when the name is a command (the call is or will be answered); false, unanswered, when
// it names none.
bool gestore_comandi(const Applicazione& app, piattaforma::ChiamataComando chiamata);

}  // namespace qoz
