// The clock port: monotonic time, wall-clock time and sleeping.
#pragma once

#include <chrono>
#include <cstdint>

namespace qoz::piattaforma {

using Istante = std::chrono::steady_clock::time_point;
using Durata = std::chrono::steady_clock::duration;

// May be called from any thread, also concurrently; dormi blocks only its caller.
class Orologio {
 public:
  virtual ~Orologio() = default;
  // Now on the monotonic clock.
  virtual Istante adesso() const = 0;
  // Wall-clock milliseconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t ms_unix() const = 0;
  // Blocks the calling thread for the duration.
  virtual void dormi(Durata d) = 0;
};

}  // namespace qoz::piattaforma
