// One client connection of the development server, on a raw socket: requests are read exactly
// as sent (header values are not trimmed), answers are written in whatever pieces the caller
// chooses, and every wait ends as soon as the client leaves or the server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qoz::finti {

// A flag that every connection polls: once raised it stays raised (an eventfd never read).
class Arresto {
 public:
  Arresto();
  ~Arresto();
  Arresto(const Arresto&) = delete;
  Arresto& operator=(const Arresto&) = delete;

  bool valido() const { return fd_ >= 0; }
  void alza();
  bool alzato() const { return alzato_.load(); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> alzato_{false};
};

struct RichiestaGrezza {
  std::string metodo;
  std::string bersaglio;  // the request target as sent
  std::string versione;   // "HTTP/1.1"
  // Names as sent; values as sent after the blanks that follow the colon (trailing blanks and
  // tabs are kept).
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::string testa;    // the head as received, its blank line included
  std::string corpo;    // decoded from chunks when sent chunked
  bool chiudi = false;  // the connection ends after this answer

  // The first value of a header (name without case), as sent.
  std::optional<std::string> intestazione(std::string_view nome) const;
};

enum class Lettura { letta, chiusa, malformata, troppo_grande };

class Connessione {
 public:
  // Takes `fd` (closed by the destructor); `arresto` outlives the connection.
  Connessione(int fd, const Arresto& arresto);
  ~Connessione();
  Connessione(const Connessione&) = delete;
  Connessione& operator=(const Connessione&) = delete;

  int porta_cliente() const { return porta_cliente_; }

  // The next request. `inattivita`: the longest wait for its first byte (a kept-alive
  // connection idles there); later bytes may each take `LIMITE_LETTURA`.
  Lettura leggi(RichiestaGrezza& richiesta, std::chrono::milliseconds inattivita);
  // Writes all of `byte`; false when the client left, the server stops or the client stopped
  // reading for `LIMITE_SCRITTURA`.
  bool scrivi(std::string_view byte);
  // Waits `durata` in real time; false as soon as the client leaves or the server stops.
  bool attendi(std::chrono::milliseconds durata);
  // Ends the connection with a TCP reset instead of an orderly close.
  void azzera();

  static constexpr std::chrono::milliseconds LIMITE_LETTURA{5000};
  static constexpr std::chrono::milliseconds LIMITE_SCRITTURA{5000};
  static constexpr std::size_t TESTA_MASSIMA = 64 * 1024;
  static constexpr std::size_t CORPO_MASSIMO = 64 * 1024 * 1024;

 private:
  enum class Esito { pronto, scaduto, finito };
  // Waits until the socket is readable (or writable); `finito` when the server stops, the
  // client is gone or the socket failed.
  Esito attendi_presa(short eventi, std::chrono::milliseconds limite);
  // Appends what arrives to the buffer; false on end of stream, error, stop or time-out.
  bool ricevi(std::chrono::milliseconds limite);
  bool leggi_riga(std::string& riga);  // up to CRLF, which is dropped
  bool leggi_byte(std::size_t n, std::string& fuori);
  Lettura leggi_corpo(RichiestaGrezza& richiesta);

  int fd_;
  const Arresto& arresto_;
  int porta_cliente_ = 0;
  std::string ingresso_;  // received and not yet consumed
};

}  // namespace qoz::finti
