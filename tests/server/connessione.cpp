/*
 * Reads HTTP/1.x requests from a non-blocking socket and writes raw bytes back, polling the
 * client's socket together with a stop eventfd whenever it has to wait. Received bytes gather in
 * ingresso_: leggi cuts the head off its front, leggi_corpo takes the body, and what remains there
 * is the start of the next request. Arresto pairs an atomic flag, for checks between steps, with
 * the eventfd, which wakes a poll already under way. After a result other than letta the buffer
 * may stand in the middle of a request, so no further request can be read reliably from it.
 */
#include "connessione.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace qoz::finti {

namespace {

using Orologio = std::chrono::steady_clock;

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char minuscola(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return minuscola(x) == minuscola(y);
         });
}

bool spazio(char c) { return c == ' ' || c == '\t'; }

// A value as HTTP reads it: without the blanks around it, in lower case.
std::string normalizzato(std::string_view valore) {
  while (!valore.empty() && spazio(valore.front())) valore.remove_prefix(1);
  while (!valore.empty() && spazio(valore.back())) valore.remove_suffix(1);
  std::string fuori(valore);
  std::transform(fuori.begin(), fuori.end(), fuori.begin(), minuscola);
  return fuori;
}

// Only the items of the list are normalized, so `voce` must come in lower case. In "keep-alive,
// Close" the second item becomes "close" and matches.
bool contiene_voce(std::string_view elenco, std::string_view voce) {
  while (!elenco.empty()) {
    const std::size_t virgola = elenco.find(',');
    if (normalizzato(elenco.substr(0, virgola)) == voce) return true;
    // The last item has no comma: npos + 1 would wrap to 0, remove nothing and loop for ever.
    if (virgola == std::string_view::npos) break;
    elenco.remove_prefix(virgola + 1);
  }
  return false;
}

// Digits only, without sign or blanks, and hexadecimal letters in lower case, so callers normalize
// first. Fifteen digits stay below 16^15 = 2^60, so the sum cannot overflow. In base 16, "1f"
// gives 1, then 1 * 16 + 15 = 31.
std::optional<std::uint64_t> numero(std::string_view testo, int base) {
  if (testo.empty() || testo.size() > 15) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : testo) {
    int cifra = -1;
    if (c >= '0' && c <= '9') cifra = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') cifra = c - 'a' + 10;
    if (cifra < 0 || cifra >= base) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(cifra);
  }
  return n;
}

// Rounds up, so that the last fraction of a millisecond does not become a busy loop of zero
// time-outs: 0.3 ms gives 1. A deadline already past gives 0, and waits beyond a minute are cut to
// one because the callers loop until their own deadline.
int millisecondi(Orologio::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

}  // namespace

Arresto::Arresto() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Arresto::~Arresto() {
  if (fd_ >= 0) close(fd_);
}

// The flag is set before the write, so a thread that the eventfd wakes already finds alzato()
// true. Nothing reads the counter, so it stays readable for each later poll as well.
void Arresto::alza() {
  alzato_.store(true);
  const std::uint64_t uno = 1;
  [[maybe_unused]] const auto scritti = write(fd_, &uno, sizeof uno);
}

std::optional<std::string> RichiestaGrezza::intestazione(std::string_view nome) const {
  for (const auto& [chiave, valore] : intestazioni) {
    if (uguali_senza_maiuscole(chiave, nome)) return valore;
  }
  return std::nullopt;
}

Connessione::Connessione(int fd, const Arresto& arresto) : fd_(fd), arresto_(arresto) {
  // Without O_NONBLOCK a send or recv could block past its time limit and miss the stop signal.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  int si = 1;
  // Sends small writes at once instead of gathering them, which answers sent byte by byte depend
  // on.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
  sockaddr_in indirizzo{};
  socklen_t lunghezza = sizeof indirizzo;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&indirizzo), &lunghezza) == 0) {
    porta_cliente_ = ntohs(indirizzo.sin_port);
  }
}

// After azzera the descriptor is -1 and nothing is left to close.
Connessione::~Connessione() {
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_WR);
    close(fd_);
  }
}

Connessione::Esito Connessione::attendi_presa(short eventi, std::chrono::milliseconds limite) {
  const auto scadenza = Orologio::now() + limite;
  for (;;) {
    if (arresto_.alzato()) return Esito::finito;
    pollfd attese[2] = {{fd_, eventi, 0}, {arresto_.fd(), POLLIN, 0}};
    const int n = poll(attese, 2, millisecondi(scadenza - Orologio::now()));
    if (n < 0 && errno != EINTR) return Esito::finito;
    // The stop is looked at before the socket, so it wins even when data is waiting.
    if (attese[1].revents != 0) return Esito::finito;
    if (attese[0].revents & POLLNVAL) return Esito::finito;
    // A hang-up while reading still leaves what was sent to be read.
    if (attese[0].revents & (eventi | POLLHUP | POLLERR)) {
      // For writing, a hang-up or an error is the end. For reading it counts as ready: recv then
      // hands over the remaining bytes and afterwards reports the end or the error itself.
      return (eventi & POLLOUT) && (attese[0].revents & (POLLHUP | POLLERR)) ? Esito::finito
                                                                             : Esito::pronto;
    }
    if (n == 0 && Orologio::now() >= scadenza) return Esito::scaduto;
  }
}

bool Connessione::attendi(std::chrono::milliseconds durata) {
  // poll ignores a negative descriptor, so after azzera the wait would otherwise run its full
  // length.
  if (fd_ < 0) return false;
  const auto scadenza = Orologio::now() + durata;
  for (;;) {
    if (arresto_.alzato()) return false;
    // POLLRDHUP: the client closed its side, even with bytes of it still unread here.
    pollfd attese[2] = {{fd_, POLLRDHUP, 0}, {arresto_.fd(), POLLIN, 0}};
    const int n = poll(attese, 2, millisecondi(scadenza - Orologio::now()));
    if (n < 0 && errno != EINTR) return false;
    // POLLIN is not asked for, so a further request arriving early does not cut the wait short.
    if (attese[1].revents != 0 || attese[0].revents != 0) return false;
    if (Orologio::now() >= scadenza) return true;
  }
}

bool Connessione::ricevi(std::chrono::milliseconds limite) {
  // Fixed once on entry: wake-ups that bring no data do not extend the limit.
  const auto scadenza = Orologio::now() + limite;
  for (;;) {
    if (attendi_presa(POLLIN, std::chrono::ceil<std::chrono::milliseconds>(
                                  scadenza - Orologio::now())) != Esito::pronto) {
      return false;
    }
    char blocco[16 * 1024];
    const ssize_t n = recv(fd_, blocco, sizeof blocco, 0);
    if (n > 0) {
      ingresso_.append(blocco, static_cast<std::size_t>(n));
      return true;
    }
    // Zero is the client's orderly end of stream. Of the errors, only "nothing there yet" and an
    // interrupted call are worth another round.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (Orologio::now() >= scadenza) return false;
  }
}

bool Connessione::leggi_riga(std::string& riga) {
  std::size_t fine;
  while ((fine = ingresso_.find("\r\n")) == std::string::npos) {
    // Gives up on a line once more than 4096 bytes are buffered without a CRLF. Each ricevi has
    // its own time limit, so a slow line may take longer than LIMITE_LETTURA in total.
    if (ingresso_.size() > 4096 || !ricevi(LIMITE_LETTURA)) return false;
  }
  riga = ingresso_.substr(0, fine);
  ingresso_.erase(0, fine + 2);
  return true;
}

// Appends to `fuori`, which lets the chunks of a body add up; zero bytes succeed without touching
// the socket.
bool Connessione::leggi_byte(std::size_t n, std::string& fuori) {
  while (ingresso_.size() < n) {
    if (!ricevi(LIMITE_LETTURA)) return false;
  }
  fuori.append(ingresso_, 0, n);
  ingresso_.erase(0, n);
  return true;
}

Lettura Connessione::leggi(RichiestaGrezza& richiesta, std::chrono::milliseconds inattivita) {
  richiesta = {};
  std::size_t fine;
  for (;;) {
    // Blank lines before a request are passed over.
    while (ingresso_.starts_with("\r\n")) ingresso_.erase(0, 2);
    if ((fine = ingresso_.find("\r\n\r\n")) != std::string::npos) break;
    if (ingresso_.size() > TESTA_MASSIMA) return Lettura::troppo_grande;
    // An empty buffer means that no request has begun: a time-out or a close is then an ordinary
    // end. With part of a head received, the same event makes the request malformed.
    const bool vuoto = ingresso_.empty();
    if (!ricevi(vuoto ? inattivita : LIMITE_LETTURA)) {
      return vuoto ? Lettura::chiusa : Lettura::malformata;
    }
  }
  // The end of the head may arrive in the very block that passes the limit, so the size is checked
  // again.
  if (fine + 4 > TESTA_MASSIMA) return Lettura::troppo_grande;
  richiesta.testa = ingresso_.substr(0, fine + 4);
  ingresso_.erase(0, fine + 4);

  std::string_view resto(richiesta.testa);
  // Drops the CRLF of the blank line. Each line left still ends in its own CRLF, so the find in
  // the loop succeeds as long as `resto` is not empty.
  resto.remove_suffix(2);
  bool prima = true;
  while (!resto.empty()) {
    const std::size_t a_capo = resto.find("\r\n");
    const std::string_view riga = resto.substr(0, a_capo);
    resto.remove_prefix(a_capo + 2);
    if (prima) {
      prima = false;
      const std::size_t uno = riga.find(' ');
      const std::size_t due = uno == std::string_view::npos ? uno : riga.find(' ', uno + 1);
      // Exactly two spaces, with text before the first and between the two. "GET /x HTTP/1.1" has
      // them at 3 and 6, so the target is the 2 characters from position 4.
      if (due == std::string_view::npos || riga.find(' ', due + 1) != std::string_view::npos ||
          uno == 0 || due == uno + 1) {
        return Lettura::malformata;
      }
      richiesta.metodo = riga.substr(0, uno);
      richiesta.bersaglio = riga.substr(uno + 1, due - uno - 1);
      richiesta.versione = riga.substr(due + 1);
      if (richiesta.versione != "HTTP/1.1" && richiesta.versione != "HTTP/1.0") {
        return Lettura::malformata;
      }
      continue;
    }
    // Folded lines are obsolete; a name must be a token.
    const std::size_t due_punti = riga.find(':');
    if (due_punti == 0 || due_punti == std::string_view::npos) return Lettura::malformata;
    const std::string_view nome = riga.substr(0, due_punti);
    if (std::any_of(nome.begin(), nome.end(), spazio)) return Lettura::malformata;
    std::string_view valore = riga.substr(due_punti + 1);
    while (!valore.empty() && spazio(valore.front())) valore.remove_prefix(1);
    richiesta.intestazioni.emplace_back(nome, valore);
  }

  // HTTP/1.0 closes unless it asks for keep-alive; HTTP/1.1 stays open unless it asks for close.
  bool chiudi = richiesta.versione == "HTTP/1.0";
  for (const auto& [nome, valore] : richiesta.intestazioni) {
    if (!uguali_senza_maiuscole(nome, "Connection")) continue;
    if (contiene_voce(valore, "close")) chiudi = true;
    if (contiene_voce(valore, "keep-alive") && richiesta.versione == "HTTP/1.0") chiudi = false;
  }
  richiesta.chiudi = chiudi;
  return leggi_corpo(richiesta);
}

Lettura Connessione::leggi_corpo(RichiestaGrezza& richiesta) {
  bool a_pezzi = false;
  std::optional<std::uint64_t> lunghezza;
  for (const auto& [nome, valore] : richiesta.intestazioni) {
    if (uguali_senza_maiuscole(nome, "Transfer-Encoding")) {
      const std::string v = normalizzato(valore);
      // Only the chunk framing is undone: "gzip, chunked" is accepted and its body stays
      // compressed.
      if (!v.ends_with("chunked")) return Lettura::malformata;
      a_pezzi = true;
    } else if (uguali_senza_maiuscole(nome, "Content-Length")) {
      const auto n = numero(normalizzato(valore), 10);
      // A repeated length is accepted when the values agree; differing ones leave the end of the
      // body undecided.
      if (!n || (lunghezza && *lunghezza != *n)) return Lettura::malformata;
      lunghezza = n;
    }
  }
  if (a_pezzi && lunghezza) return Lettura::malformata;
  if (!a_pezzi && lunghezza.value_or(0) > CORPO_MASSIMO) return Lettura::troppo_grande;

  const auto attesa = richiesta.intestazione("Expect");
  // The client may be holding its body back for this reply, so it goes out before the body is
  // read, and only after the declared length has passed the limit.
  if (attesa && normalizzato(*attesa) == "100-continue" && richiesta.versione == "HTTP/1.1" &&
      (a_pezzi || lunghezza.value_or(0) > 0) && !scrivi("HTTP/1.1 100 Continue\r\n\r\n")) {
    return Lettura::chiusa;
  }

  if (!a_pezzi) {
    return leggi_byte(static_cast<std::size_t>(lunghezza.value_or(0)), richiesta.corpo)
               ? Lettura::letta
               : Lettura::malformata;
  }
  for (;;) {
    std::string riga;
    if (!leggi_riga(riga)) return Lettura::malformata;
    std::string_view misura(riga);
    // Cuts off chunk extensions: "1a;x=y" leaves "1a", which is 26 bytes.
    misura = misura.substr(0, misura.find(';'));
    const auto n = numero(normalizzato(misura), 16);
    if (!n) return Lettura::malformata;
    if (*n == 0) break;
    // Checked before the chunk is read, so an oversized one is never buffered whole.
    if (richiesta.corpo.size() + *n > CORPO_MASSIMO) return Lettura::troppo_grande;
    if (!leggi_byte(static_cast<std::size_t>(*n), richiesta.corpo) || !leggi_riga(riga) ||
        !riga.empty()) {
      return Lettura::malformata;
    }
  }
  // Trailer lines up to the blank one.
  for (std::string riga;;) {
    if (!leggi_riga(riga)) return Lettura::malformata;
    if (riga.empty()) return Lettura::letta;
  }
}

bool Connessione::scrivi(std::string_view byte) {
  while (!byte.empty()) {
    if (fd_ < 0 || arresto_.alzato()) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
    // end the process.
    const ssize_t n = send(fd_, byte.data(), byte.size(), MSG_NOSIGNAL);
    if (n > 0) {
      byte.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // The time limit starts afresh after any progress, so a slow but steady reader is not dropped.
    if (attendi_presa(POLLOUT, LIMITE_SCRITTURA) != Esito::pronto) return false;
  }
  return true;
}

void Connessione::azzera() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close discard unsent data and send a reset.
  const linger subito{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &subito, sizeof subito);
  close(fd_);
  fd_ = -1;
}

}  // namespace qoz::finti
