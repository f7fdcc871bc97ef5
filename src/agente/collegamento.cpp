#include "agente/collegamento.h"

#include <thread>
#include <utility>

#include "agente/app.h"

namespace qoz {

namespace {

// One linking run. The exchange with the server is not built yet: the run ends at once.
void esegui_collegamento(const Applicazione& app) { app.app().collegamento_in_corso.store(false); }

}  // namespace

void avvia_collegamento(Applicazione app) {
  App& stato = app.app();
  if (stato.collegamento_in_corso.exchange(true)) return;
  *stato.errore_collegamento.blocca() = std::nullopt;
  std::thread([app = std::move(app)] { esegui_collegamento(app); }).detach();
}

}  // namespace qoz
