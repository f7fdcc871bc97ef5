#include "agente/comandi.h"

#include <utility>

#include "agente/applicazione.h"
#include "versione.h"

namespace qoz {

std::string testo_info() {
  std::string t = "QOZ Account ";
  t += VERSIONE;
  t += "\nL'account unico per i programmi di Corvanta.";
  return t;
}

bool invoca_gestore(const Applicazione& app, piattaforma::ChiamataComando chiamata) {
  return gestore_comandi(app, std::move(chiamata));
}

bool gestore_comandi(const Applicazione& /*app*/, piattaforma::ChiamataComando chiamata) {
  // Only "info" so far; the other commands come with the parts of the agent they drive.
  if (chiamata.nome == "info") {
    if (chiamata.risposta) chiamata.risposta->risolvi(testo_info());
    return true;
  }
  return false;
}

}  // namespace qoz
