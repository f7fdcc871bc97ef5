// The Linux adapter of the clock port.
#pragma once

#include "piattaforma/orologio.h"

namespace qoz::piattaforma::os_linux {

class OrologioLinux final : public Orologio {
 public:
  Istante adesso() const override;
  std::int64_t ms_unix() const override;
  void dormi(Durata d) override;
};

}  // namespace qoz::piattaforma::os_linux
