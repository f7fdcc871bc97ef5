// The HTTP port: a synchronous HTTP/1.1 client (TLS, proxies from the environment,
// redirects) whose answer body is read on demand.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "piattaforma/errore.h"

namespace qoz::piattaforma {

struct ImpostazioniHttp {
  std::chrono::milliseconds limite_connessione{10'000};
  // From sending until the head of the final answer has arrived.
  std::chrono::milliseconds limite_testa{25'000};
  // Budget of one whole leggi_corpo call; zero means none.
  std::chrono::milliseconds limite_corpo{25'000};
  // Longest wait for any single piece of the body; zero means none.
  std::chrono::milliseconds limite_lettura{0};
  // The User-Agent header; nullopt sends none of the client's own.
  std::optional<std::string> user_agent;
  // Redirects are followed, at most this many.
  int max_redirezioni = 10;
};

struct RichiestaHttp {
  std::string metodo;     // "GET" or "POST"
  std::string indirizzo;  // absolute address
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::optional<std::string> corpo;
};

// One answer belongs to one thread at a time: its calls are never concurrent. It may outlive
// the client that gave it.
class RispostaHttp {
 public:
  virtual ~RispostaHttp() = default;
  // Status of the final answer.
  virtual int stato() const = 0;
  // Reads the body to its end, or until `limite` bytes have been read (then stops without
  // error, leaving the rest unread). Fails on a broken transfer, a time-out of the
  // settings, or memory that cannot be had. Call at most once.
  virtual std::expected<std::string, Errore> leggi_corpo(
      std::size_t limite = std::numeric_limits<std::size_t>::max()) = 0;
};

// One client belongs to one thread at a time (a new client per operation); its calls block
// the caller within the limits of its settings, so never on the UI thread.
class ClienteHttp {
 public:
  virtual ~ClienteHttp() = default;
  // Sends the request and waits for the head of the final answer. nullptr means no answer:
  // the address cannot be parsed, a header value cannot be sent, name resolution, connection
  // or TLS failed, too many redirects, or a time-out.
  virtual std::unique_ptr<RispostaHttp> invia(const RichiestaHttp& richiesta) = 0;
};

// May be called from any thread, also concurrently.
class FabbricaHttp {
 public:
  virtual ~FabbricaHttp() = default;
  // A new client with its own connections; fails only when the client cannot be set up.
  virtual std::expected<std::unique_ptr<ClienteHttp>, Errore> crea(
      const ImpostazioniHttp& impostazioni) = 0;
};

}  // namespace qoz::piattaforma
