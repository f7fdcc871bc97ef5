// Running one piece of work on a thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "piattaforma/errore.h"

namespace qoz::piattaforma::os_linux {

// Runs `lavoro` on a new thread with a stack of `pila` bytes and waits for it. An error when
// the thread cannot be created or the work ends with an exception.
std::expected<void, Errore> esegui_con_pila(std::size_t pila, std::function<void()> lavoro);

}  // namespace qoz::piattaforma::os_linux
