/*
 * Reads a monotonic clock for measuring intervals and the system clock for Unix milliseconds, and
 * blocks the calling thread to sleep.
 */
#include "piattaforma/linux/orologio_linux.h"

#include <thread>

namespace qoz::piattaforma::os_linux {

Istante OrologioLinux::adesso() const { return std::chrono::steady_clock::now(); }

std::int64_t OrologioLinux::ms_unix() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void OrologioLinux::dormi(Durata d) { std::this_thread::sleep_for(d); }

}  // namespace qoz::piattaforma::os_linux
