/*
 * Reads the steady clock for measuring intervals and the system clock for milliseconds since 1970,
 * and puts the calling thread to sleep.
 */
#include "piattaforma/windows/orologio_windows.h"

#include <thread>

namespace qoz::piattaforma::os_windows {

Istante OrologioWindows::adesso() const { return std::chrono::steady_clock::now(); }

std::int64_t OrologioWindows::ms_unix() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void OrologioWindows::dormi(Durata d) { std::this_thread::sleep_for(d); }

}  // namespace qoz::piattaforma::os_windows
