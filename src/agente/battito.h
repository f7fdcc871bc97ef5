// The heartbeat and the monitor thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "agente/archivio.h"
#include "piattaforma/sistema.h"

namespace qoz {

class Applicazione;

inline constexpr std::chrono::seconds PAUSA_MONITOR{30};
inline constexpr std::chrono::seconds PAUSA_MONITOR_STATO{2};

// The monitor's sleep before each check: 2 s while QOZ_STATO is set, else 30 s.
std::chrono::seconds pausa_monitor(const piattaforma::Sistema& sistema);
// The monitor thread's body; runs for as long as the process.
[[noreturn]] void ciclo_monitor(Applicazione app);
// One heartbeat, synchronously on the calling thread; nothing without a token or while another
// heartbeat runs.
void esegui_battito(const Applicazione& app);
// The long text of each problem kind, for the desktop notification and the status object;
// indexed by Problema.
inline constexpr std::array<std::string_view, 3> TESTI_PROBLEMA{
    "Questo PC non riesce a collegarsi a internet da giorni: non riceve gli aggiornamenti di "
    "sicurezza.",
    "Il servizio Corvanta non risponde da giorni: i programmi funzionano, ma non arrivano gli "
    "aggiornamenti di sicurezza.",
    "Questo PC non è più collegato al tuo account: accedi di nuovo per ricevere gli "
    "aggiornamenti di sicurezza.",
};
inline std::string_view testo_problema(Problema p) {
  return TESTI_PROBLEMA[static_cast<std::size_t>(p)];
}

}  // namespace qoz
