#include "piattaforma/linux/rete_linux.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "piattaforma/linux/descrittore.h"

namespace qoz::piattaforma::os_linux {

namespace {

struct LiberaIndirizzi {
  void operator()(addrinfo* a) const noexcept { freeaddrinfo(a); }
};

// Waits until the connect under way on `fd` ends or the deadline passes.
bool attendi_connessione(int fd, std::chrono::steady_clock::time_point scadenza) {
  for (;;) {
    const auto resto =
        std::chrono::ceil<std::chrono::milliseconds>(scadenza - std::chrono::steady_clock::now());
    if (resto.count() <= 0) return false;
    pollfd attesa{fd, POLLOUT, 0};
    const int pronti =
        ::poll(&attesa, 1, static_cast<int>(std::min<long long>(resto.count(), 60'000)));
    if (pronti < 0 && errno == EINTR) continue;
    if (pronti < 0) return false;
    if (pronti == 0) continue;  // the loop tests the deadline again
    int errore = 0;
    socklen_t lunghezza = sizeof errore;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &errore, &lunghezza) != 0) return false;
    return errore == 0;
  }
}

}  // namespace

EsitoSonda ReteLinux::sonda(std::string_view host, std::uint16_t porta, Durata limite) {
  if (host.find('\0') != std::string_view::npos) return EsitoSonda::non_risolto;

  addrinfo richiesta{};
  richiesta.ai_family = AF_UNSPEC;
  richiesta.ai_socktype = SOCK_STREAM;
  addrinfo* risposta = nullptr;
  const std::string nome(host);
  const std::string servizio = std::to_string(porta);
  if (::getaddrinfo(nome.c_str(), servizio.c_str(), &richiesta, &risposta) != 0 ||
      risposta == nullptr) {
    return EsitoSonda::non_risolto;
  }
  const std::unique_ptr<addrinfo, LiberaIndirizzi> indirizzi(risposta);

  // The first address of the answer only; the limit covers the connect, not the resolution.
  const auto scadenza = std::chrono::steady_clock::now() + limite;
  const addrinfo& primo = *indirizzi;
  const DescrittoreFile fd(::socket(
      primo.ai_family, primo.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, primo.ai_protocol));
  if (fd.get() < 0) return EsitoSonda::non_connesso;
  if (::connect(fd.get(), primo.ai_addr, primo.ai_addrlen) == 0) return EsitoSonda::connesso;
  if (errno != EINPROGRESS && errno != EINTR) return EsitoSonda::non_connesso;
  return attendi_connessione(fd.get(), scadenza) ? EsitoSonda::connesso : EsitoSonda::non_connesso;
}

}  // namespace qoz::piattaforma::os_linux
