// The automatic update pass: every installed program with a newer release, the agent last.
#pragma once

namespace qoz {

class Applicazione;

// The whole body of the pass's thread: installs, one after the other, the first newer release
// of each installed program that has no status entry.
void aggiornamento_automatico(const Applicazione& app);
// Starts the pass on a new detached thread; false, with nothing changed, when no thread can
// be had.
bool avvia_aggiornamento_automatico(const Applicazione& app);

}  // namespace qoz
