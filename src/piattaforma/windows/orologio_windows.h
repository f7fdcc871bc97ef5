// The Windows adapter of the clock port (std::chrono: QueryPerformanceCounter and the system
// time underneath).
#pragma once

#include "piattaforma/orologio.h"

namespace qoz::piattaforma::os_windows {

class OrologioWindows final : public Orologio {
 public:
  Istante adesso() const override;
  std::int64_t ms_unix() const override;
  void dormi(Durata d) override;
};

}  // namespace qoz::piattaforma::os_windows
