// Linking this PC to the account.
#pragma once

namespace qoz {

class Applicazione;

// Starts a linking run on a thread of its own and returns at once; nothing while one runs.
void avvia_collegamento(Applicazione app);

}  // namespace qoz
