// The heartbeat and the monitor thread.
#pragma once

#include <chrono>

#include "piattaforma/sistema.h"

namespace qoz {

class Applicazione;

inline constexpr std::chrono::seconds PAUSA_MONITOR{30};
inline constexpr std::chrono::seconds PAUSA_MONITOR_STATO{2};

// The monitor's sleep before each check: 2 s while QOZ_STATO is set, else 30 s.
std::chrono::seconds pausa_monitor(const piattaforma::Sistema& sistema);
// The monitor thread's body; runs for as long as the process.
[[noreturn]] void ciclo_monitor(Applicazione app);

}  // namespace qoz
