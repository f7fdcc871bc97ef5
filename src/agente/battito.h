// The heartbeat and the monitor thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "agente/archivio.h"
#include "agente/macchina.h"
#include "piattaforma/sistema.h"

namespace qoz {

class Applicazione;

inline constexpr std::chrono::seconds PAUSA_MONITOR{30};
inline constexpr std::chrono::seconds PAUSA_MONITOR_STATO{2};
// From the end of a successful heartbeat to the next one.
inline constexpr std::chrono::seconds INTERVALLO_BATTITO{21600};
// After a failed heartbeat, by the count of failures before it; the last entry from then on.
inline constexpr std::array<std::chrono::seconds, 5> ATTESE_DOPO_ERRORE{
    std::chrono::seconds{60}, std::chrono::seconds{300}, std::chrono::seconds{1800},
    std::chrono::seconds{7200}, std::chrono::seconds{21600}};
// How long a connessione or server problem lasts before it is notified, unless
// QOZ_SOGLIA_SECONDI says otherwise.
inline constexpr std::int64_t SOGLIA_AVVISO_PREDEFINITA_MS = 259'200'000;
inline constexpr std::string_view TITOLO_NOTIFICA = "QOZ Account";

// The monitor's sleep before each check: 2 s while QOZ_STATO is set, else 30 s.
std::chrono::seconds pausa_monitor(const piattaforma::Sistema& sistema);
// The monitor thread's body; runs for as long as the process.
[[noreturn]] void ciclo_monitor(Applicazione app);
// One heartbeat, synchronously on the calling thread; nothing without a token or while another
// heartbeat runs. A client that cannot be built ends it with nothing changed.
void esegui_battito(const Applicazione& app);

// The wait after a failure, chosen by the failures counted before it.
std::chrono::seconds attesa_dopo_errore(std::uint64_t battiti_falliti);
// The notification threshold in milliseconds: QOZ_SOGLIA_SECONDI as a whole decimal integer
// (one optional sign, digits only) times 1000; the default when it is unset, malformed, or
// its milliseconds do not fit in 64 signed bits.
std::int64_t soglia_avviso_ms(const piattaforma::Sistema& sistema);
// The heartbeat body: "processore", "prodotti" (each {"slug","versione"} in that order),
// "ramGb", "sistema"; the computer name is not sent.
nlohmann::json corpo_battito(const Macchina& macchina,
                             const std::vector<ProgrammaInstallato>& programmi);
// The account's e-mail from the body of /api/v1/io: the member "email" of an object, only when
// it is a string.
std::optional<std::string> email_da_corpo(std::string_view corpo);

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
