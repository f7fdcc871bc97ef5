// The Linux adapter of the network-probe port: getaddrinfo on a helper thread that is abandoned
// when it outlasts the limit, then a non-blocking connect to the first address only, waited for
// with poll(); one limit covers both.
#pragma once

#include "piattaforma/rete.h"

namespace qoz::piattaforma::os_linux {

class ReteLinux final : public Rete {
 public:
  EsitoSonda sonda(std::string_view host, std::uint16_t porta, Durata limite) override;
};

}  // namespace qoz::piattaforma::os_linux
