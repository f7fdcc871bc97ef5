#include "agente/collegamento.h"

#include "agente/applicazione.h"

namespace qoz {

namespace {

// One linking run. The exchange with the server is not built yet: the run ends at once.
void esegui_collegamento(const Applicazione& app) { app.app().collegamento_in_corso.store(false); }

}  // namespace

void avvia_collegamento(Applicazione app) {
  App& stato = app.app();
  if (stato.collegamento_in_corso.exchange(true)) return;
  *stato.errore_collegamento.blocca() = std::nullopt;
  if (!app.avvia_thread("qoz-collega", [app] { esegui_collegamento(app); })) {
    stato.collegamento_in_corso.store(false);  // no run: a later start may try again
  }
}

}  // namespace qoz
