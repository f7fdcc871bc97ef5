#include "piattaforma/windows/rete_windows.h"

#include <winsock2.h>
// After winsock2.h:
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace {

// Winsock is started once for the whole run and never cleaned up: other threads may use it.
bool winsock_pronto() {
  static const bool pronto = [] {
    WSADATA dati{};
    return WSAStartup(MAKEWORD(2, 2), &dati) == 0;
  }();
  return pronto;
}

struct LiberaIndirizzi {
  void operator()(ADDRINFOW* a) const noexcept { FreeAddrInfoW(a); }
};
using IndirizziRisolti = std::unique_ptr<ADDRINFOW, LiberaIndirizzi>;

class Presa {
 public:
  explicit Presa(SOCKET s) : s_(s) {}
  ~Presa() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Presa(const Presa&) = delete;
  Presa& operator=(const Presa&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// Waits until the connect under way ends or the deadline passes.
bool attendi_connessione(SOCKET s, std::chrono::steady_clock::time_point scadenza) {
  for (;;) {
    const auto resto =
        std::chrono::ceil<std::chrono::milliseconds>(scadenza - std::chrono::steady_clock::now());
    if (resto.count() <= 0) return false;
    const long long ms = std::min<long long>(resto.count(), 60'000);
    timeval attesa{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
    fd_set scrivibili;
    fd_set errori;
    FD_ZERO(&scrivibili);
    FD_ZERO(&errori);
    FD_SET(s, &scrivibili);
    FD_SET(s, &errori);
    const int pronti = select(0, nullptr, &scrivibili, &errori, &attesa);
    if (pronti == SOCKET_ERROR) return false;
    if (pronti == 0) continue;  // the loop tests the deadline again
    if (FD_ISSET(s, &errori)) return false;
    int errore = 0;
    int lunghezza = sizeof errore;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&errore), &lunghezza) != 0) {
      return false;
    }
    return errore == 0;
  }
}

struct Risoluzione {
  std::mutex m;
  std::condition_variable pronta;
  bool finita = false;
  IndirizziRisolti indirizzi;
};

// GetAddrInfoW on a detached thread of its own, waited for until the deadline: a resolver that
// never answers cannot be interrupted, so it is left to end by itself.
IndirizziRisolti risolvi(std::wstring nome, std::wstring servizio,
                         std::chrono::steady_clock::time_point scadenza) {
  auto stato = std::make_shared<Risoluzione>();
  try {
    std::thread([stato, nome = std::move(nome), servizio = std::move(servizio)] {
      ADDRINFOW richiesta{};
      richiesta.ai_family = AF_UNSPEC;
      richiesta.ai_socktype = SOCK_STREAM;
      ADDRINFOW* risposta = nullptr;
      if (GetAddrInfoW(nome.c_str(), servizio.c_str(), &richiesta, &risposta) != 0) {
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

EsitoSonda ReteWindows::sonda(std::string_view host, std::uint16_t porta, Durata limite) {
  if (host.find('\0') != std::string_view::npos) return EsitoSonda::non_risolto;
  auto nome = largo(host);
  if (!nome || !winsock_pronto()) return EsitoSonda::non_risolto;

  // One limit for the resolution and the connect together.
  const auto scadenza = std::chrono::steady_clock::now() + limite;
  const IndirizziRisolti indirizzi = risolvi(std::move(*nome), std::to_wstring(porta), scadenza);
  if (!indirizzi) return EsitoSonda::non_risolto;

  // The first address of the answer only.
  const ADDRINFOW& primo = *indirizzi;
  const Presa s(socket(primo.ai_family, primo.ai_socktype, primo.ai_protocol));
  if (s.get() == INVALID_SOCKET) return EsitoSonda::non_connesso;
  u_long non_bloccante = 1;
  if (ioctlsocket(s.get(), static_cast<long>(FIONBIO), &non_bloccante) != 0) {
    return EsitoSonda::non_connesso;
  }
  if (connect(s.get(), primo.ai_addr, static_cast<int>(primo.ai_addrlen)) == 0) {
    return EsitoSonda::connesso;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return EsitoSonda::non_connesso;
  return attendi_connessione(s.get(), scadenza) ? EsitoSonda::connesso : EsitoSonda::non_connesso;
}

}  // namespace qoz::piattaforma::os_windows
