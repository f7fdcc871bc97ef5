// The development account server: speaks the agent's endpoints on 127.0.0.1 only, keeps
// accounts, PCs, tokens, link requests and releases in memory, records every request exactly as
// sent and can misbehave per endpoint. Tests drive it in-process; qoz-server-sviluppo runs it
// by hand. Each connection has a thread of its own, so a misbehaving endpoint never holds up
// another, and every wait of a misbehaviour ends as soon as its client leaves. The bearer token
// counts exactly as sent: trailing blanks are part of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "piattaforma/errore.h"

namespace qoz::finti {

// The server's endpoints.
enum class Rotta {
  collegamento,         // POST /api/v1/collegamento
  stato_collegamento,   // POST /api/v1/collegamento/stato
  pagina_collegamento,  // GET and POST /collega/<chiave>: the confirmation page
  battito,              // POST /api/v1/battito
  io,                   // GET /api/v1/io
  pc,                   // GET /api/v1/pc
  scollega_pc,          // POST /api/v1/pc/{id}/scollega
  scollega,             // POST /api/v1/scollega
  rilasci,              // GET /api/v1/rilasci
  installatore,         // GET /rilasci/<file>
};

struct RichiestaRegistrata {
  std::string metodo;
  std::string percorso;  // the target as sent (not decoded, base path and query included)
  // Names and values as sent: a value is everything after the colon and the blanks that follow
  // it, trailing blanks and tabs kept.
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::string corpo;      // decoded from chunks when sent chunked
  int porta_cliente = 0;  // the client's port: tells one connection from another
  std::string testa{};    // the head byte for byte, request line to blank line

  // The first value of a header, its name compared without case.
  std::optional<std::string> intestazione(std::string_view nome) const;
};

// How an endpoint misbehaves. First the delay; then either a redirect, or the answer: the
// chosen status and body, `byte_enormi` bytes, or else the normal answer; its head is sent
// whole or trickling, its body whole (trickling or not), stalled, broken off or reset. A
// stalled, broken or reset answer with no body gets "{}" (and 200 in place of 204). Requests
// that come through "/spostato/..." never misbehave. Every wait ends when the client leaves
// (its connection then closes without an answer) or the server stops.
struct Guasto {
  enum class Invio { intero, fermo, interrotto, azzerato };

  std::chrono::milliseconds ritardo{0};  // wait before the head
  std::optional<int> stato;              // this status instead of the normal answer
  std::optional<std::string> corpo;      // this body instead of the normal answer (status 200)
  std::string tipo_contenuto = "application/json";
  // Redirect to this Location, e.g. the base path + "/spostato" + the endpoint's path, which
  // the server serves normally. Use 307 or 308 to keep a POST a POST.
  std::optional<std::string> rinvio;
  int stato_rinvio = 302;
  // Stream this many bytes of `riempitivo`, with a Content-Length or chunked.
  std::optional<std::uint64_t> byte_enormi;
  char riempitivo = 'x';
  bool lunghezza_dichiarata = true;
  // fermo: send `parte` bytes, wait `attesa`, send the rest. interrotto: declare the whole
  // length (at least one byte more than sent), send `parte` bytes, close the connection.
  // azzerato: the same, but the connection ends with a TCP reset.
  Invio invio = Invio::intero;
  std::optional<std::size_t> parte;  // nullopt: half the body
  std::chrono::milliseconds attesa{0};
  // How many requests it hits, then it is gone; nullopt: every request.
  std::optional<int> volte;
  // Trickling. goccia_testa: the head goes out one byte per interval, padded with a header
  // X-Goccia so that it takes at least `durata_goccia`. goccia_corpo (with Invio::intero):
  // before the body, one blank per interval for `durata_goccia` (at least one), counted in the
  // declared length; blanks before a JSON body keep it valid JSON.
  std::chrono::milliseconds goccia_testa{};
  std::chrono::milliseconds goccia_corpo{};
  std::chrono::milliseconds durata_goccia{};
  // Redirect to the request's own target: a loop that lasts as long as the misbehaviour.
  bool rinvio_circolare{};

  static Guasto con_stato(int stato, std::string corpo = {});
  static Guasto ritardato(std::chrono::milliseconds ritardo);
  static Guasto fermo(std::chrono::milliseconds attesa, std::optional<std::size_t> parte = {});
  static Guasto interrotto(std::optional<std::size_t> parte = {});
  static Guasto non_json();
  static Guasto con_corpo(std::string corpo, int stato = 200);
  static Guasto rinviato(std::string destinazione, int stato = 302);
  static Guasto enorme(std::uint64_t byte, char riempitivo = 'x');
  static Guasto azzerato(std::optional<std::size_t> parte = {});
  static Guasto testa_a_gocce(std::chrono::milliseconds intervallo,
                              std::chrono::milliseconds durata = {});
  static Guasto corpo_a_gocce(std::chrono::milliseconds intervallo,
                              std::chrono::milliseconds durata);
  static Guasto rinvio_in_cerchio(int stato = 302);
  static Guasto senza_corpo(int stato = 200);  // the status with Content-Length 0
};

// A PC to seed into an account; id and token are made up when not given.
struct PcSeme {
  std::string nome;
  std::optional<std::string> sistema;
  std::optional<std::string> ultimo_contatto;
  std::optional<std::string> id;
  std::optional<std::string> token;
};

struct PcCreato {
  std::string id;
  std::string token;
};

struct ProdottoRiportato {
  std::string slug;
  std::string versione;
};

// A PC as the server knows it.
struct PcRegistrato {
  std::string id;
  std::string email;  // its account
  std::string token;
  std::string nome;
  std::optional<std::string> sistema;
  std::optional<std::string> ultimo_contatto;  // UTC, e.g. "2024-05-01T10:00:00Z"
  // From the last heartbeat.
  std::optional<std::string> processore;
  std::optional<std::int64_t> ram_gb;
  std::vector<ProdottoRiportato> prodotti;
  std::size_t battiti = 0;
};

struct RilascioPubblicato {
  std::string slug;
  std::string versione;
  std::string indirizzo;
  std::string sha256;
  std::string firma;
};

struct OpzioniServer {
  int porta = 0;  // 0: any free port
  // The base address announced; empty: http://127.0.0.1:<porta> followed by `percorso`.
  std::string indirizzo;
  std::string email = "utente@example.com";  // the account that the page confirms into
  std::chrono::milliseconds durata_collegamento{900'000};  // life of a link request
  // The base path, e.g. "/conto": every endpoint is served under it and nowhere else; empty:
  // the path of `indirizzo`.
  std::string percorso{};
};

class ServerSviluppo {
 public:
  explicit ServerSviluppo(OpzioniServer opzioni = {});
  ~ServerSviluppo();  // stops the server
  ServerSviluppo(const ServerSviluppo&) = delete;
  ServerSviluppo& operator=(const ServerSviluppo&) = delete;

  // Listens on 127.0.0.1 and gives the base address (no trailing "/"). Once per object. A port
  // in use is an error whose text says so.
  std::expected<std::string, Errore> avvia();
  // Stops at once: every delay, stall and wait under way ends. Safe to call twice.
  void ferma();
  int porta() const;
  std::string base() const;
  // The connections open now, each served by a thread of its own.
  std::size_t connessioni_aperte() const;

  // Accounts and PCs. The account of OpzioniServer::email always exists.
  void aggiungi_account(std::string_view email);
  PcCreato aggiungi_pc(std::string_view email, PcSeme pc);
  std::optional<PcRegistrato> pc_del_token(std::string_view token) const;
  std::vector<PcRegistrato> pc_dell_account(std::string_view email) const;

  // Link requests: confirms the pending, unexpired request with this code (as the page's
  // button does), into the given account or the default one. False when there is none.
  bool conferma(std::string_view codice);
  bool conferma(std::string_view codice, std::string_view email);
  // The code of the newest link request still pending.
  std::optional<std::string> ultimo_codice() const;

  // Releases. pubblica_rilascio serves `byte` at base + "/rilasci/<slug>-<versione>-setup.exe"
  // and appends its signed release.
  RilascioPubblicato pubblica_rilascio(std::string_view slug, std::string_view versione,
                                       std::string byte);
  void imposta_rilasci(std::vector<RilascioPubblicato> elenco);  // the list exactly as given
  std::vector<RilascioPubblicato> rilasci() const;
  void metti_file(std::string_view nome, std::string byte);  // at base + "/rilasci/<nome>"
  // Base64 Ed25519 over `messaggio` with the test key, and that key's public half in Base64.
  std::string firma(std::string_view messaggio) const;
  std::string chiave_pubblica() const;

  // Recorded requests of an endpoint, oldest first.
  std::vector<RichiestaRegistrata> richieste(Rotta rotta) const;
  // Waits in real time until the endpoint has had at least n requests; false after `limite`.
  bool attendi_richieste(Rotta rotta, std::size_t n,
                         std::chrono::milliseconds limite = std::chrono::seconds(10)) const;
  void dimentica_richieste();

  void guasta(Rotta rotta, Guasto guasto);
  void ripara(Rotta rotta);
  void ripara_tutto();

 private:
  struct Interno;
  std::unique_ptr<Interno> io_;
};

}  // namespace qoz::finti
