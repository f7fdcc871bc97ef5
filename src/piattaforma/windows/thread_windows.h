// The thread port on Windows: std::thread, detached, named with SetThreadDescription.
#pragma once

#include "piattaforma/thread.h"

namespace qoz::piattaforma::os_windows {

class ThreadWindows final : public Thread {
 public:
  std::expected<void, Errore> avvia(std::string_view nome, std::function<void()> lavoro) override;
};

// Runs `lavoro` on a new thread with a stack of `pila` bytes and waits for it. An error when
// the thread cannot be created or the work ends with an exception.
std::expected<void, Errore> esegui_con_pila(std::size_t pila, std::function<void()> lavoro);

}  // namespace qoz::piattaforma::os_windows
