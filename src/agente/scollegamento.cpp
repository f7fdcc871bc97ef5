#include "agente/scollegamento.h"

#include "agente/applicazione.h"

namespace qoz {

// TODO(#9): the three exchanges; these stubs change nothing.
void scollega_questo_pc(const Applicazione& /*app*/) {}

std::vector<AltroPc> richiesta_elenco_pc(const Applicazione& /*app*/) { return {}; }

bool richiesta_scollega_altro_pc(const Applicazione& /*app*/, std::string_view /*id*/) {
  return false;
}

}  // namespace qoz
