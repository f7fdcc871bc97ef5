// The start-at-log-on port: an entry that starts the program with fixed arguments at log-on.
#pragma once

#include <expected>
#include <string>

#include "piattaforma/errore.h"

namespace qoz::piattaforma {

// May be called from any thread, one call at a time (the UI thread's commands and the setup
// step do it; they never overlap).
class AvvioAutomatico {
 public:
  virtual ~AvvioAutomatico() = default;
  // Each gives success or the service's error text.
  virtual std::expected<void, Errore> abilita() = 0;
  virtual std::expected<void, Errore> disabilita() = 0;
};

}  // namespace qoz::piattaforma
