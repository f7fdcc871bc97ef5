// The thread port: starting background work on a new, named, detached thread.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "piattaforma/errore.h"

namespace qoz::piattaforma {

// May be called from any thread, also concurrently.
class Thread {
 public:
  virtual ~Thread() = default;
  // Runs `lavoro` on a new detached thread named `nome` (shown by top -H and debuggers; Linux
  // keeps its first 15 bytes). Fails when no thread can be had; `lavoro` then never runs and
  // is destroyed on the caller's thread.
  virtual std::expected<void, Errore> avvia(std::string_view nome,
                                            std::function<void()> lavoro) = 0;
};

}  // namespace qoz::piattaforma
