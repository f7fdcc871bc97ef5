// The Windows adapter of the network-probe port, on Winsock.
#pragma once

#include "piattaforma/rete.h"

namespace qoz::piattaforma::os_windows {

class ReteWindows final : public Rete {
 public:
  EsitoSonda sonda(std::string_view host, std::uint16_t porta, Durata limite) override;
};

}  // namespace qoz::piattaforma::os_windows
