#include "agente/aggiornamento_auto.h"

#include "agente/applicazione.h"

namespace qoz {

// TODO(#8): the pass itself.
void aggiornamento_automatico(const Applicazione& /*app*/) {}

bool avvia_aggiornamento_automatico(const Applicazione& app) {
  return app.avvia_thread("qoz-aggiorna", [app] { aggiornamento_automatico(app); }).has_value();
}

}  // namespace qoz
