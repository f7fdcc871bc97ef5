#include "agente/installazione.h"

#include "agente/applicazione.h"
#include "agente/archivio.h"

namespace qoz {

// TODO(#8): the installation; this stub leaves no status behind.
void installa_rilascio(const Applicazione& /*app*/, const Rilascio& /*rilascio*/) {}

// TODO(#8): the signature check.
bool verifica_firma(const Applicazione& /*app*/, const Rilascio& /*rilascio*/) { return false; }

// TODO(#8): the file-name rule.
std::string nome_sicuro(std::string_view testo) { return std::string(testo); }

std::string errore_avvio_installazione(std::string_view errore) {
  return "non riesco ad avviare l'installazione: " + std::string(errore);
}

void pulisci_aggiornamenti(piattaforma::Sistema& sistema) {
  // A missing folder, a file in use or a denied access: the rest goes at the next start.
  (void)sistema.rimuovi_albero(cartella_stato(sistema) / "aggiornamenti");
}

}  // namespace qoz
