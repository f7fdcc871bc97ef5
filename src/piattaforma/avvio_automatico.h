// The start-at-log-on port: an entry that starts the program with fixed arguments at log-on.
#pragma once

#include <expected>
#include <string>

#include "piattaforma/errore.h"

namespace qoz::piattaforma {

class AvvioAutomatico {
 public:
  virtual ~AvvioAutomatico() = default;
  // Each gives success or the service's error text.
  virtual std::expected<void, Errore> abilita() = 0;
  virtual std::expected<void, Errore> disabilita() = 0;
};

}  // namespace qoz::piattaforma
