#include "piattaforma/linux/thread_linux.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace qoz::piattaforma::os_linux {

namespace {

// The kernel keeps 15 bytes and a NUL; a longer name makes pthread_setname_np fail.
constexpr std::size_t LUNGHEZZA_NOME = 15;

}  // namespace

std::expected<void, Errore> ThreadLinux::avvia(std::string_view nome,
                                               std::function<void()> lavoro) {
  std::string corto(nome.substr(0, LUNGHEZZA_NOME));
  try {
    std::thread t([corto = std::move(corto), lavoro = std::move(lavoro)]() mutable {
      (void)pthread_setname_np(pthread_self(), corto.c_str());
      lavoro();
    });
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace qoz::piattaforma::os_linux
