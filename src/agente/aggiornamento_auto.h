// The automatic update pass: every installed program with a newer release, the agent last.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "agente/macchina.h"
#include "agente/tipi.h"

namespace qoz {

class Applicazione;

// The agent's own product, whose release is installed last.
inline constexpr std::string_view SLUG_PROPRIO = "qoz-account";

// The release to install for one program: none while it has any status entry, else the first
// newer release of its slug.
std::optional<Rilascio> rilascio_da_installare(const std::vector<Rilascio>& rilasci,
                                               const StatiAggiornamento& stati,
                                               const ProgrammaInstallato& programma);
// The pass's choice, made under App.rilasci then App.stati with the inventory read while both
// are held: copies of at most one release per program, in inventory order, the agent's last.
std::vector<Rilascio> rilasci_da_installare(const Applicazione& app);

// The whole body of the pass's thread: installs, one after the other, the first newer release
// of each installed program that has no status entry. A program taken up by someone else since
// the choice is passed over; a failed installation does not stop the pass.
void aggiornamento_automatico(const Applicazione& app);
// Starts the pass on a new detached thread; false, with nothing changed, when no thread can
// be had.
bool avvia_aggiornamento_automatico(const Applicazione& app);

}  // namespace qoz
