#include "agente/battito.h"

#include "agente/applicazione.h"

namespace qoz {

std::chrono::seconds pausa_monitor(const piattaforma::Sistema& sistema) {
  return stato_impostato(sistema) ? PAUSA_MONITOR_STATO : PAUSA_MONITOR;
}

// TODO(#9): the heartbeat; this stub sends nothing.
void esegui_battito(const Applicazione& /*app*/) {}

void ciclo_monitor(Applicazione app) {
  // TODO(#9): the heartbeat check after each pause comes with the heartbeat itself.
  for (;;) app.orologio().dormi(pausa_monitor(app.sistema()));
}

}  // namespace qoz
