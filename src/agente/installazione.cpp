#include "agente/installazione.h"

#include "agente/archivio.h"

namespace qoz {

void pulisci_aggiornamenti(piattaforma::Sistema& sistema) {
  // A missing folder, a file in use or a denied access: the rest goes at the next start.
  (void)sistema.rimuovi_albero(cartella_stato(sistema) / "aggiornamenti");
}

}  // namespace qoz
