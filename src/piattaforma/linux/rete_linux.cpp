#include "piattaforma/linux/rete_linux.h"

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

using IndirizziRisolti = std::unique_ptr<addrinfo, LiberaIndirizzi>;

// One resolution shared by the caller and the thread that runs it; whoever leaves last frees it.
struct Risoluzione {
  std::mutex m;
  std::condition_variable pronta;
  bool finita = false;
  IndirizziRisolti indirizzi;
};

// getaddrinfo on a detached thread of its own, waited for until the deadline: a resolver that
// never answers cannot be interrupted, so it is left to end by itself. nullptr: no address in
// time, or no thread to run it on.
IndirizziRisolti risolvi(const std::string& nome, const std::string& servizio,
                         std::chrono::steady_clock::time_point scadenza) {
  auto stato = std::make_shared<Risoluzione>();
  try {
    std::thread([stato, nome, servizio] {
      ::pthread_setname_np(::pthread_self(), "qoz-risolvi");
      addrinfo richiesta{};
      richiesta.ai_family = AF_UNSPEC;
      richiesta.ai_socktype = SOCK_STREAM;
      addrinfo* risposta = nullptr;
      if (::getaddrinfo(nome.c_str(), servizio.c_str(), &richiesta, &risposta) != 0) {
        risposta = nullptr;
      }
      std::lock_guard blocco(stato->m);
      stato->indirizzi.reset(risposta);
      stato->finita = true;
      stato->pronta.notify_all();
    }).detach();
  } catch (const std::exception&) {
    return nullptr;
  }
  std::unique_lock blocco(stato->m);
  if (!stato->pronta.wait_until(blocco, scadenza, [&] { return stato->finita; })) return nullptr;
  return std::move(stato->indirizzi);
}

}  // namespace

EsitoSonda ReteLinux::sonda(std::string_view host, std::uint16_t porta, Durata limite) {
  if (host.find('\0') != std::string_view::npos) return EsitoSonda::non_risolto;

  // One limit for the resolution and the connect together.
  const auto scadenza = std::chrono::steady_clock::now() + limite;
  const IndirizziRisolti indirizzi = risolvi(std::string(host), std::to_string(porta), scadenza);
  if (!indirizzi) return EsitoSonda::non_risolto;

  // The first address of the answer only.
  const addrinfo& primo = *indirizzi;
  const DescrittoreFile fd(::socket(
      primo.ai_family, primo.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, primo.ai_protocol));
  if (fd.get() < 0) return EsitoSonda::non_connesso;
  if (::connect(fd.get(), primo.ai_addr, primo.ai_addrlen) == 0) return EsitoSonda::connesso;
  if (errno != EINPROGRESS && errno != EINTR) return EsitoSonda::non_connesso;
  return attendi_connessione(fd.get(), scadenza) ? EsitoSonda::connesso : EsitoSonda::non_connesso;
}

}  // namespace qoz::piattaforma::os_linux
