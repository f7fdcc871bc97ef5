// Installing releases. For now: the download folder's clean-up at start.
#pragma once

#include "piattaforma/sistema.h"

namespace qoz {

// Removes <state folder>/aggiornamenti with everything in it; every error is ignored.
void pulisci_aggiornamenti(piattaforma::Sistema& sistema);

}  // namespace qoz
