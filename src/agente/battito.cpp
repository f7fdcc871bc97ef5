#include "agente/battito.h"

#include "agente/app.h"

namespace qoz {

std::chrono::seconds pausa_monitor(const piattaforma::Sistema& sistema) {
  return stato_impostato(sistema) ? PAUSA_MONITOR_STATO : PAUSA_MONITOR;
}

void ciclo_monitor(Applicazione app) {
  // The heartbeat check after each pause comes with the heartbeat itself.
  for (;;) app.orologio().dormi(pausa_monitor(app.sistema()));
}

}  // namespace qoz
