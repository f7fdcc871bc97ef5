// The network-probe port: name resolution and a TCP connect with a time-out.
#pragma once

#include <cstdint>
#include <string_view>

#include "piattaforma/orologio.h"

namespace qoz::piattaforma {

enum class EsitoSonda {
  non_risolto,   // the resolver failed or gave no address
  connesso,      // the first address accepted the connection (closed at once, nothing sent)
  non_connesso,  // the first address did not connect within the limit
};

// May be called from any thread, also concurrently; a call blocks its caller for at most about
// `limite`.
class Rete {
 public:
  virtual ~Rete() = default;
  // Resolves `host`, then tries the first address of the answer only; `limite` covers the
  // resolution and the connect together (a resolution that outlasts it is non_risolto).
  virtual EsitoSonda sonda(std::string_view host, std::uint16_t porta, Durata limite) = 0;
};

}  // namespace qoz::piattaforma
