#include "server_sviluppo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "connessione.h"
#include "firme.h"
#include "pagina.h"

namespace qoz::finti {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Orologio = std::chrono::steady_clock;

const std::string JSON = "application/json";
const std::string HTML = "text/html; charset=utf-8";
// Leaves out I, O, 0 and 1, which are easily confused. With 32 signs, 256 divides evenly, so a
// random byte modulo 32 favours none of them.
const char* const ALFABETO_CODICE = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 signs
constexpr std::size_t LUNGHEZZA_CODICE = 6;
// invia_enorme sends one block of this size over and over, so its memory use does not grow with
// the total.
constexpr std::size_t BLOCCO_ENORME = 64 * 1024;
// A kept-alive connection waits this long for its next request.
constexpr std::chrono::milliseconds INATTIVITA{5000};
// More connections at once are refused: a runaway client must not exhaust threads.
constexpr std::size_t CONNESSIONI_MASSIME = 512;

// The answer of an endpoint before any misbehaviour is applied to it.
struct Uscita {
  int stato = 200;
  std::string corpo;
  std::string tipo = JSON;
  std::vector<std::pair<std::string, std::string>> intestazioni;
};

Uscita errore(int stato, std::string_view messaggio) {
  return {stato, ojson{{"errore", messaggio}}.dump(), JSON, {}};
}

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto minuscola = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return minuscola(x) == minuscola(y);
         });
}

int cifra_esadecimale(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns nothing for a broken escape instead of guessing. "%2F" gives 2 * 16 + 15 = 47, a slash;
// a plus sign stays a plus, as it should in a path.
std::optional<std::string> decodifica_percento(std::string_view testo) {
  std::string fuori;
  for (std::size_t i = 0; i < testo.size(); ++i) {
    if (testo[i] != '%') {
      fuori.push_back(testo[i]);
      continue;
    }
    // Both digits must lie inside the text: for "%4", 0 + 2 reaches the size 2 and the escape is
    // refused.
    if (i + 2 >= testo.size()) {
      return std::nullopt;
    }
    const int alta = cifra_esadecimale(testo[i + 1]);
    const int bassa = cifra_esadecimale(testo[i + 2]);
    if (alta < 0 || bassa < 0) {
      return std::nullopt;
    }
    fuori.push_back(static_cast<char>(alta * 16 + bassa));
    i += 2;
  }
  return fuori;
}

std::string codifica_percento(std::string_view testo) {
  static const char* const cifre = "0123456789ABCDEF";
  std::string fuori;
  for (const char c : testo) {
    // The shift needs the unsigned value: a negative char would index outside the digit table. The
    // two UTF-8 bytes of "è" become "%C3%A8".
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      fuori.push_back(c);
    } else {
      fuori.push_back('%');
      fuori.push_back(cifre[u >> 4]);
      fuori.push_back(cifre[u & 0x0f]);
    }
  }
  return fuori;
}

std::string ora_utc() {
  const std::time_t adesso = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r fills a local structure, where gmtime would use a static one shared by the threads.
  gmtime_r(&adesso, &tm);
  char testo[32] = {};
  std::strftime(testo, sizeof testo, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return testo;
}

// A missing member and one of another type give the same empty result, so callers need a single
// check.
std::optional<std::string> membro_testo(const json& oggetto, const char* chiave) {
  const auto it = oggetto.find(chiave);
  if (it == oggetto.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The parser stores 16 as unsigned and -1 as signed; the second is refused, and so is 16.0, which
// is a floating-point number.
std::optional<std::int64_t> membro_naturale(const json& oggetto, const char* chiave) {
  const auto it = oggetto.find(chiave);
  if (it == oggetto.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // Above INT64_MAX the cast would turn the value negative.
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return it->get<std::int64_t>();
  }
  return std::nullopt;
}

// Keeps the member in the answer as null instead of leaving it out.
ojson testo_o_null(const std::optional<std::string>& testo) {
  return testo ? ojson(*testo) : ojson(nullptr);
}

// The endpoint of a path (without "?..."), with its variable segment decoded.
struct Instradamento {
  Rotta rotta;
  std::string variabile;
  std::vector<std::string> metodi;
};

// Fixed paths are compared whole, so even a trailing slash makes them unknown. The method is not
// judged here: rispondi_ compares it with `metodi`, which lets a known path with the wrong method
// get a 405 instead of a 404.
std::optional<Instradamento> instrada(std::string_view percorso) {
  const auto fisso = [](Rotta r, std::string metodo) {
    return Instradamento{r, {}, {std::move(metodo)}};
  };
  if (percorso == "/api/v1/collegamento") return fisso(Rotta::collegamento, "POST");
  if (percorso == "/api/v1/collegamento/stato") return fisso(Rotta::stato_collegamento, "POST");
  if (percorso == "/api/v1/battito") return fisso(Rotta::battito, "POST");
  if (percorso == "/api/v1/io") return fisso(Rotta::io, "GET");
  if (percorso == "/api/v1/pc") return fisso(Rotta::pc, "GET");
  if (percorso == "/api/v1/scollega") return fisso(Rotta::scollega, "POST");
  if (percorso == "/api/v1/rilasci") return fisso(Rotta::rilasci, "GET");

  const auto segmento = [](std::string_view resto) -> std::optional<std::string> {
    // Slashes are looked for before decoding, so "a%2Fb" is accepted as one segment and becomes
    // "a/b".
    if (resto.empty() || resto.find('/') != std::string_view::npos) return std::nullopt;
    return decodifica_percento(resto);
  };
  constexpr std::string_view pagina = "/collega/";
  constexpr std::string_view file = "/rilasci/";
  constexpr std::string_view pc = "/api/v1/pc/";
  constexpr std::string_view scollega = "/scollega";
  if (percorso.starts_with(pagina)) {
    if (auto chiave = segmento(percorso.substr(pagina.size()))) {
      return Instradamento{Rotta::pagina_collegamento, *chiave, {"GET", "POST"}};
    }
  } else if (percorso.starts_with(file)) {
    if (auto nome = segmento(percorso.substr(file.size()))) {
      return Instradamento{Rotta::installatore, *nome, {"GET"}};
    }
  } else if (percorso.starts_with(pc) && percorso.ends_with(scollega) &&
             percorso.size() > pc.size() + scollega.size()) {
    // The size test above guarantees at least one character for the id. "/api/v1/pc/scollega" has
    // 19 characters and passes both the prefix test (11) and the suffix test (9) by sharing a
    // slash; without the size test, 19 - 11 - 9 would wrap around.
    const auto id = percorso.substr(pc.size(), percorso.size() - pc.size() - scollega.size());
    if (auto decodificato = segmento(id)) {
      return Instradamento{Rotta::scollega_pc, *decodificato, {"POST"}};
    }
  }
  return std::nullopt;
}

// The path of an absolute address, without a query or a fragment: "/conto" of
// "http://127.0.0.1:8787/conto"; "" when it has none.
std::string percorso_di(std::string_view indirizzo) {
  const std::size_t schema = indirizzo.find("://");
  if (schema == std::string_view::npos) return {};
  // Starts after the "://", whose own slashes would otherwise be found first.
  const std::size_t inizio = indirizzo.find('/', schema + 3);
  if (inizio == std::string_view::npos) return {};
  const std::string_view percorso = indirizzo.substr(inizio);
  return std::string(percorso.substr(0, percorso.find_first_of("?#")));
}

// A link request on its way to becoming a PC. collegamento_ creates it, a POST to its page or
// conferma() confirms it, and stato_collegamento_ removes it when it hands out the token or finds
// it expired. The three random values have separate uses: `segreto` is for asking about the state,
// `codice` for a person to compare, `chiave` for the page's address. The deadline counts only
// until the confirmation.
struct RichiestaCollegamento {
  std::string segreto;
  std::string codice;
  std::string chiave;  // of the confirmation page
  Orologio::time_point scadenza;
  std::string nome;
  std::string sistema;
  bool confermata = false;
  std::string email;  // the account it was confirmed into
};

}  // namespace

std::optional<std::string> RichiestaRegistrata::intestazione(std::string_view nome) const {
  for (const auto& [chiave, valore] : intestazioni) {
    if (uguali_senza_maiuscole(chiave, nome)) {
      return valore;
    }
  }
  return std::nullopt;
}

Guasto Guasto::con_stato(int stato, std::string corpo) {
  Guasto g;
  g.stato = stato;
  g.corpo = std::move(corpo);
  return g;
}

// Sets neither status nor body; a fault without them gets the endpoint's normal answer after the
// delay.
Guasto Guasto::ritardato(std::chrono::milliseconds ritardo) {
  Guasto g;
  g.ritardo = ritardo;
  return g;
}

// `parte` is the number of body bytes sent before the pause; when it is absent, invia takes half
// the body.
Guasto Guasto::fermo(std::chrono::milliseconds attesa, std::optional<std::size_t> parte) {
  Guasto g;
  g.invio = Invio::fermo;
  g.attesa = attesa;
  g.parte = parte;
  return g;
}

Guasto Guasto::interrotto(std::optional<std::size_t> parte) {
  Guasto g;
  g.invio = Invio::interrotto;
  g.parte = parte;
  return g;
}

// Names no status, so gestisci falls back on 200: a success whose body is not JSON.
Guasto Guasto::non_json() {
  Guasto g;
  g.corpo = "<html><body>Servizio non disponibile</body></html>";
  g.tipo_contenuto = "text/html";
  return g;
}

Guasto Guasto::con_corpo(std::string corpo, int stato) {
  Guasto g;
  g.stato = stato;
  g.corpo = std::move(corpo);
  return g;
}

Guasto Guasto::rinviato(std::string destinazione, int stato) {
  Guasto g;
  g.rinvio = std::move(destinazione);
  g.stato_rinvio = stato;
  return g;
}

// Only the length and the filler are kept; invia_enorme produces the body while sending it.
Guasto Guasto::enorme(std::uint64_t byte, char riempitivo) {
  Guasto g;
  g.byte_enormi = byte;
  g.riempitivo = riempitivo;
  g.tipo_contenuto = "application/octet-stream";
  return g;
}

Guasto Guasto::azzerato(std::optional<std::size_t> parte) {
  Guasto g;
  g.invio = Invio::azzerato;
  g.parte = parte;
  return g;
}

// `durata` makes invia lengthen the head with a filler header, until one byte per interval takes
// about that long.
Guasto Guasto::testa_a_gocce(std::chrono::milliseconds intervallo,
                             std::chrono::milliseconds durata) {
  Guasto g;
  g.goccia_testa = intervallo;
  g.durata_goccia = durata;
  return g;
}

// Here the time is filled with spaces sent before the body, which JSON parsers skip.
Guasto Guasto::corpo_a_gocce(std::chrono::milliseconds intervallo,
                             std::chrono::milliseconds durata) {
  Guasto g;
  g.goccia_corpo = intervallo;
  g.durata_goccia = durata;
  return g;
}

// The Location becomes the request's own target, so a client that follows it returns to the same
// endpoint.
Guasto Guasto::rinvio_in_cerchio(int stato) {
  Guasto g;
  g.rinvio_circolare = true;
  g.stato_rinvio = stato;
  return g;
}

Guasto Guasto::senza_corpo(int stato) { return con_stato(stato); }

struct ServerSviluppo::Interno {
  // The configured account exists from the start, ahead of those added later.
  explicit Interno(OpzioniServer o) : opzioni(std::move(o)) { account.push_back(opzioni.email); }

  ~Interno() {
    if (presa >= 0) close(presa);
  }

  // A thread serving one connection; `finito` once it has nothing left to do but end.
  struct Filo {
    std::thread filo;
    // Held by both the list entry and the thread. The thread sets it as its last step, so the join
    // that follows hardly waits.
    std::shared_ptr<std::atomic<bool>> finito;
  };

  OpzioniServer opzioni;
  Firmatario firmatario;
  Arresto arresto;
  // Needs no lock: it is set before the listening thread starts and closed after that thread is
  // joined.
  int presa = -1;        // the listening socket
  std::string prefisso;  // the base path, "" or "/conto"
  std::thread ascolto;
  std::list<Filo> fili;  // only the listening thread touches it
  // Atomic because connessioni_aperte reads it without taking m.
  std::atomic<std::size_t> aperte{0};

  mutable std::mutex m;
  mutable std::condition_variable cv_richieste;
  bool avviato = false;
  bool fermando = false;
  int porta = 0;
  std::string base;
  std::vector<std::string> account;  // e-mails, in order of creation
  std::vector<PcRegistrato> pcs;     // every account's PCs, in order of creation
  std::vector<RichiestaCollegamento> collegamenti;
  std::vector<RilascioPubblicato> elenco_rilasci;
  // Bytes by file name, as it reads after percent-decoding.
  std::map<std::string, std::string> file;
  std::map<Rotta, std::vector<RichiestaRegistrata>> registro;
  // At most one fault per endpoint; a new one replaces the old.
  std::map<Rotta, Guasto> guasti;
  // Only grows, so the number of a removed PC is not given out again.
  std::uint64_t contatore_pc = 0;

  // ---- state, all under m ----

  void aggiungi_account_(std::string_view email) {
    if (std::find(account.begin(), account.end(), email) == account.end()) {
      account.emplace_back(email);
    }
  }

  // The reference points into `pcs` and holds only until that vector next changes, so callers must
  // finish with it under the same lock.
  PcRegistrato& nuovo_pc_(std::string_view email, std::string nome,
                          std::optional<std::string> sistema) {
    aggiungi_account_(email);
    PcRegistrato pc;
    pc.id = "pc-" + std::to_string(++contatore_pc);
    pc.email = email;
    // 32 random bytes, hence 64 hexadecimal characters.
    pc.token = casuale_esadecimale(32);
    pc.nome = std::move(nome);
    pc.sistema = std::move(sistema);
    pcs.push_back(std::move(pc));
    return pcs.back();
  }

  PcRegistrato* pc_del_token_(std::string_view token) {
    const auto it = std::find_if(pcs.begin(), pcs.end(),
                                 [&](const PcRegistrato& p) { return p.token == token; });
    return it == pcs.end() ? nullptr : &*it;
  }

  PcRegistrato* autenticato_(const RichiestaGrezza& richiesta) {
    // The token exactly as sent: trailing blanks count.
    const auto valore = richiesta.intestazione("Authorization");
    constexpr std::string_view portatore = "Bearer ";
    // The scheme is compared exactly, capital letter and single space included. An empty token is
    // refused here, so it cannot match a PC whose token is empty.
    if (!valore || !valore->starts_with(portatore) || valore->size() == portatore.size()) {
      return nullptr;
    }
    return pc_del_token_(std::string_view(*valore).substr(portatore.size()));
  }

  // nuovo_codice_ keeps codes distinct among the stored requests, so the first match is the only
  // one. The pointer holds until `collegamenti` changes.
  RichiestaCollegamento* in_attesa_del_codice_(std::string_view codice) {
    const auto adesso = Orologio::now();
    for (auto& r : collegamenti) {
      if (r.codice == codice && !r.confermata && adesso < r.scadenza) {
        return &r;
      }
    }
    return nullptr;
  }

  std::string nuovo_codice_() {
    for (;;) {
      // Six random bytes arrive as twelve hexadecimal digits and are put together again in pairs:
      // "a7" is 167, and 167 % 32 = 7 picks "H".
      const std::string casuale = casuale_esadecimale(LUNGHEZZA_CODICE);
      std::string codice;
      for (std::size_t i = 0; i + 1 < casuale.size(); i += 2) {
        const int byte = cifra_esadecimale(casuale[i]) * 16 + cifra_esadecimale(casuale[i + 1]);
        codice.push_back(ALFABETO_CODICE[byte % 32]);
      }
      // Expired requests that are still stored keep their codes reserved too.
      const bool usato =
          std::any_of(collegamenti.begin(), collegamenti.end(),
                      [&](const RichiestaCollegamento& r) { return r.codice == codice; });
      // The length test covers a failed random call, which gives an empty string: the loop then
      // tries again.
      if (codice.size() == LUNGHEZZA_CODICE && !usato) {
        return codice;
      }
    }
  }

  // ---- the normal answers, all under m ----

  Uscita collegamento_(const RichiestaGrezza& richiesta) {
    // With exceptions off, invalid JSON gives a discarded value, which is not an object and so
    // ends in the 400 below.
    const json corpo = json::parse(richiesta.corpo, nullptr, false);
    if (!corpo.is_object()) {
      return errore(400, "il corpo deve essere un oggetto JSON");
    }
    auto nome = membro_testo(corpo, "nome");
    auto sistema = membro_testo(corpo, "sistema");
    // The processor and the memory are required but not kept: the PC gets them from its first
    // battito.
    if (!nome || !sistema || !membro_testo(corpo, "processore") ||
        !membro_naturale(corpo, "ramGb")) {
      return errore(400, "servono nome, processore, ramGb e sistema");
    }
    RichiestaCollegamento r;
    r.segreto = casuale_esadecimale(32);
    r.codice = nuovo_codice_();
    r.chiave = casuale_esadecimale(16);
    r.scadenza = Orologio::now() + opzioni.durata_collegamento;
    r.nome = std::move(*nome);
    r.sistema = std::move(*sistema);
    // Built before the request is moved into the list, which would leave its strings empty.
    const ojson risposta{
        {"codice", r.codice}, {"segreto", r.segreto}, {"indirizzo", base + "/collega/" + r.chiave}};
    collegamenti.push_back(std::move(r));
    return {200, risposta.dump(), JSON, {}};
  }

  Uscita stato_collegamento_(const RichiestaGrezza& richiesta) {
    const json corpo = json::parse(richiesta.corpo, nullptr, false);
    const auto segreto = corpo.is_object() ? membro_testo(corpo, "segreto") : std::nullopt;
    if (!segreto) {
      return errore(400, "serve il segreto");
    }
    const auto it =
        std::find_if(collegamenti.begin(), collegamenti.end(),
                     [&](const RichiestaCollegamento& r) { return r.segreto == *segreto; });
    if (it == collegamenti.end()) {
      return errore(404, "richiesta sconosciuta");
    }
    // Expiry is noticed when someone asks. The entry goes away here, so asking again gives
    // "sconosciuta" instead of "scaduta".
    if (!it->confermata && Orologio::now() >= it->scadenza) {
      collegamenti.erase(it);
      return errore(404, "richiesta scaduta");
    }
    if (!it->confermata) {
      return {200, ojson{{"stato", "in attesa"}}.dump(), JSON, {}};
    }
    // The PC comes into being at the first question after the confirmation, not at the
    // confirmation itself. Erasing the request below means that the token is handed out once; a
    // repeated question gets a 404.
    const PcRegistrato& pc = nuovo_pc_(it->email, it->nome, it->sistema);
    const ojson risposta{{"stato", "collegato"}, {"token", pc.token}};
    collegamenti.erase(it);
    return {200, risposta.dump(), JSON, {}};
  }

  Uscita pagina_collegamento_(const RichiestaGrezza& richiesta, const std::string& chiave) {
    const auto it =
        std::find_if(collegamenti.begin(), collegamenti.end(), [&](const RichiestaCollegamento& r) {
          // A confirmed request keeps its page past the deadline, until the token is collected.
          return r.chiave == chiave && (r.confermata || Orologio::now() < r.scadenza);
        });
    if (it == collegamenti.end()) {
      return {404, pagina_scaduta(), HTML, {}};
    }
    // A second POST changes nothing and shows the confirmed page again. The page confirms into the
    // configured account; conferma() can name another.
    if (richiesta.metodo == "POST" && !it->confermata) {
      it->confermata = true;
      it->email = opzioni.email;
    }
    if (it->confermata) {
      return {200, pagina_confermata(it->codice, it->email), HTML, {}};
    }
    return {200, pagina_conferma(it->codice, opzioni.email), HTML, {}};
  }

  Uscita battito_(const RichiestaGrezza& richiesta, PcRegistrato& pc) {
    const json corpo = json::parse(richiesta.corpo, nullptr, false);
    if (!corpo.is_object()) {
      return errore(400, "il corpo deve essere un oggetto JSON");
    }
    auto processore = membro_testo(corpo, "processore");
    auto sistema = membro_testo(corpo, "sistema");
    const auto ram = membro_naturale(corpo, "ramGb");
    const auto prodotti = corpo.find("prodotti");
    // Everything is validated before `pc` is touched, so an answer of 400 leaves the PC as it was.
    if (!processore || !sistema || !ram || prodotti == corpo.end() || !prodotti->is_array()) {
      return errore(400, "servono processore, prodotti, ramGb e sistema");
    }
    std::vector<ProdottoRiportato> elenco;
    for (const auto& p : *prodotti) {
      auto slug = p.is_object() ? membro_testo(p, "slug") : std::nullopt;
      auto versione = p.is_object() ? membro_testo(p, "versione") : std::nullopt;
      if (!slug || !versione) {
        return errore(400, "ogni prodotto ha slug e versione");
      }
      elenco.push_back({std::move(*slug), std::move(*versione)});
    }
    pc.processore = std::move(processore);
    pc.sistema = std::move(sistema);
    pc.ram_gb = ram;
    // Replaces the whole list: a product missing from this report is no longer listed for the PC.
    pc.prodotti = std::move(elenco);
    pc.ultimo_contatto = ora_utc();
    ++pc.battiti;
    return {204, {}, JSON, {}};
  }

  Uscita elenco_pc_(const PcRegistrato& chi) const {
    ojson elenco = ojson::array();
    for (const auto& pc : pcs) {
      if (pc.email == chi.email) {
        // `questo` marks the PC that is asking, recognised by its token.
        elenco.push_back(ojson{{"id", pc.id},
                               {"nome", pc.nome},
                               {"sistema", testo_o_null(pc.sistema)},
                               {"ultimoContatto", testo_o_null(pc.ultimo_contatto)},
                               {"questo", pc.token == chi.token}});
      }
    }
    return {200, elenco.dump(), JSON, {}};
  }

  Uscita scollega_pc_(const PcRegistrato& chi, const std::string& id) {
    const std::string email = chi.email;
    const auto it = std::find_if(pcs.begin(), pcs.end(), [&](const PcRegistrato& p) {
      // The PC must belong to the caller's account; one of another account gets the same 404 as an
      // unknown id. A PC may also name itself.
      return p.id == id && p.email == email;
    });
    if (it == pcs.end()) {
      return errore(404, "PC sconosciuto");
    }
    pcs.erase(it);
    return {204, {}, JSON, {}};
  }

  Uscita elenco_rilasci_() const {
    ojson elenco = ojson::array();
    for (const auto& r : elenco_rilasci) {
      elenco.push_back(ojson{{"slug", r.slug},
                             {"versione", r.versione},
                             {"indirizzo", r.indirizzo},
                             {"sha256", r.sha256},
                             {"firma", r.firma}});
    }
    return {200, elenco.dump(), JSON, {}};
  }

  Uscita rispondi_(const RichiestaGrezza& richiesta, const Instradamento& via) {
    // Checked before the token, so a wrong method gives a 405 even to an unknown caller.
    if (std::find(via.metodi.begin(), via.metodi.end(), richiesta.metodo) == via.metodi.end()) {
      Uscita u = errore(405, "metodo non ammesso");
      std::string ammessi;
      for (const auto& metodo : via.metodi) ammessi += (ammessi.empty() ? "" : ", ") + metodo;
      u.intestazioni.emplace_back("Allow", ammessi);
      return u;
    }
    // These endpoints need no token: linking happens before there is one, and the installer is
    // fetched without it. The others fall through to the authentication below.
    switch (via.rotta) {
      case Rotta::collegamento:
        return collegamento_(richiesta);
      case Rotta::stato_collegamento:
        return stato_collegamento_(richiesta);
      case Rotta::pagina_collegamento:
        return pagina_collegamento_(richiesta, via.variabile);
      case Rotta::installatore: {
        const auto it = file.find(via.variabile);
        if (it == file.end()) return errore(404, "file sconosciuto");
        return {200, it->second, "application/octet-stream", {}};
      }
      default:
        break;
    }
    PcRegistrato* pc = autenticato_(richiesta);
    if (pc == nullptr) {
      Uscita u = errore(401, "token sconosciuto");
      u.intestazioni.emplace_back("WWW-Authenticate", "Bearer");
      return u;
    }
    switch (via.rotta) {
      case Rotta::battito:
        return battito_(richiesta, *pc);
      case Rotta::io:
        return {200, ojson{{"email", pc->email}}.dump(), JSON, {}};
      case Rotta::pc:
        return elenco_pc_(*pc);
      case Rotta::scollega_pc:
        return scollega_pc_(*pc, via.variabile);
      case Rotta::scollega: {
        // A copy is needed because `pc` points into `pcs`: erase_if moves elements while it
        // compares, and pc->token could change under it.
        const std::string token = pc->token;
        std::erase_if(pcs, [&](const PcRegistrato& p) { return p.token == token; });
        return {204, {}, JSON, {}};
      }
      case Rotta::rilasci:
        return elenco_rilasci_();
      default:
        return errore(404, "sconosciuto");
    }
  }

  // ---- one connection ----

  void servi(int fd) {
    // Takes over the descriptor and closes it on each way out of this function.
    Connessione connessione(fd, arresto);
    for (bool prima = true;; prima = false) {
      RichiestaGrezza richiesta;
      switch (connessione.leggi(richiesta, prima ? Connessione::LIMITE_LETTURA : INATTIVITA)) {
        case Lettura::letta:
          break;
        case Lettura::chiusa:
          return;
        case Lettura::malformata:
          // Where the next request would begin is unknown after a bad one, so the answer announces
          // the close. The flag is set by hand because leggi may have stopped before working it
          // out.
          richiesta.chiudi = true;
          invia(connessione, richiesta, errore(400, "richiesta malformata"), nullptr);
          return;
        case Lettura::troppo_grande:
          richiesta.chiudi = true;
          invia(connessione, richiesta, errore(413, "richiesta troppo grande"), nullptr);
          return;
      }
      if (!gestisci(connessione, richiesta) || richiesta.chiudi) return;
    }
  }

  // Accepts until the server stops, then waits for every connection's thread.
  void ascolta() {
    while (!arresto.alzato()) {
      pollfd attese[2] = {{presa, POLLIN, 0}, {arresto.fd(), POLLIN, 0}};
      // The time-out lets finished threads be joined even while no new connection arrives.
      const int n = poll(attese, 2, 200);
      fili.remove_if([](Filo& f) {
        if (!f.finito->load()) return false;
        f.filo.join();
        return true;
      });
      // Time-outs, errors and the stop all go back to the loop condition, which decides whether to
      // go on.
      if (n <= 0 || attese[1].revents != 0 || (attese[0].revents & POLLIN) == 0) continue;
      const int fd = accept4(presa, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Over the limit the client gets a plain close, without an HTTP answer.
      if (aperte.load() >= CONNESSIONI_MASSIME) {
        close(fd);
        continue;
      }
      auto finito = std::make_shared<std::atomic<bool>>(false);
      // Counted before the thread exists; otherwise its own decrement could come first and wrap
      // the unsigned counter.
      ++aperte;
      try {
        fili.push_back({std::thread([this, fd, finito] {
                          // Connessione is destroyed inside servi, so the socket is already closed
                          // when the count goes down.
                          servi(fd);
                          --aperte;
                          finito->store(true);
                        }),
                        finito});
      } catch (const std::system_error&) {
        --aperte;
        // No thread was created to own the descriptor, so it is closed here.
        close(fd);
      }
    }
    // Ends soon after the stop, because arresto also breaks off the waits of the connections.
    for (Filo& f : fili) f.filo.join();
    fili.clear();
  }

  // ---- one request ----

  // Answers one request; false when the connection must end here.
  bool gestisci(Connessione& connessione, const RichiestaGrezza& richiesta) {
    std::string_view percorso = richiesta.bersaglio;
    percorso = percorso.substr(0, percorso.find('?'));
    if (!prefisso.empty()) {
      // The prefix must end at a slash: with "/conto", both "/conto" alone and "/contox/api" are
      // unknown.
      if (!percorso.starts_with(prefisso) || percorso.size() == prefisso.size() ||
          percorso[prefisso.size()] != '/') {
        return invia(connessione, richiesta, errore(404, "indirizzo sconosciuto"), nullptr);
      }
      percorso.remove_prefix(prefisso.size());
    }
    constexpr std::string_view spostato = "/spostato/";
    const bool rinviato = percorso.starts_with(spostato);
    if (rinviato) {
      // Removes 9 of the 10 characters to keep the last slash: "/spostato/api/v1/io" becomes
      // "/api/v1/io". Such a request is recorded but skips the faults, so a redirect can lead to
      // the normal answer of a faulty endpoint.
      percorso.remove_prefix(spostato.size() - 1);
    }
    const auto via = instrada(percorso);
    if (!via) {
      return invia(connessione, richiesta, errore(404, "indirizzo sconosciuto"), nullptr);
    }

    std::optional<Guasto> guasto;
    {
      std::lock_guard blocco(m);
      // Recorded once the path is known and before anything is answered, wrong methods and missing
      // tokens included; unknown paths leave no trace.
      registro[via->rotta].push_back({richiesta.metodo, richiesta.bersaglio, richiesta.intestazioni,
                                      richiesta.corpo, connessione.porta_cliente(),
                                      richiesta.testa});
      const auto it = guasti.find(via->rotta);
      if (!rinviato && it != guasti.end()) {
        if (!it->second.volte || *it->second.volte > 0) {
          // A copy, so ripara or guasta during a slow answer does not disturb it.
          guasto = it->second;
        }
        // Without `volte` the fault lasts until it is repaired. With 1 it is copied, falls to 0
        // and is removed, so the next request is answered normally; a count that starts at 0 is
        // removed without being applied.
        if (it->second.volte && --*it->second.volte <= 0) {
          guasti.erase(it);
        }
      }
    }
    // Sent before the answer, so a test can wait for a request whose answer is still held back.
    cv_richieste.notify_all();

    if (!guasto) {
      Uscita uscita;
      {
        std::lock_guard blocco(m);
        uscita = rispondi_(richiesta, *via);
      }
      return invia(connessione, richiesta, std::move(uscita), nullptr);
    }
    // The client gone or the server stopping: the connection ends without an answer.
    if (guasto->ritardo.count() > 0 && !connessione.attendi(guasto->ritardo)) return false;
    // When a fault sets several answers, a redirect wins over an enormous body, and that over a
    // fixed status or body.
    if (guasto->rinvio || guasto->rinvio_circolare) {
      Uscita u{guasto->stato_rinvio, {}, JSON, {}};
      u.intestazioni.emplace_back("Location",
                                  guasto->rinvio_circolare ? richiesta.bersaglio : *guasto->rinvio);
      return invia(connessione, richiesta, std::move(u), &*guasto);
    }
    if (guasto->byte_enormi) {
      return invia_enorme(connessione, richiesta, *guasto);
    }
    Uscita uscita;
    // A fixed answer bypasses the endpoint and changes no state. A fault with neither still runs
    // it, so a collegamento whose answer is cut off has created its request all the same.
    if (guasto->stato || guasto->corpo) {
      uscita = {
          guasto->stato.value_or(200), guasto->corpo.value_or(""), guasto->tipo_contenuto, {}};
    } else {
      std::lock_guard blocco(m);
      uscita = rispondi_(richiesta, *via);
    }
    return invia(connessione, richiesta, std::move(uscita), &*guasto);
  }

  static const char* frase(int stato) {
    switch (stato) {
      case 200:
        return "OK";
      case 204:
        return "No Content";
      case 301:
        return "Moved Permanently";
      case 302:
        return "Found";
      case 303:
        return "See Other";
      case 307:
        return "Temporary Redirect";
      case 308:
        return "Permanent Redirect";
      case 400:
        return "Bad Request";
      case 401:
        return "Unauthorized";
      case 404:
        return "Not Found";
      case 405:
        return "Method Not Allowed";
      case 413:
        return "Content Too Large";
      case 500:
        return "Internal Server Error";
      case 503:
        return "Service Unavailable";
      default:
        // Clients go by the number, so any phrase serves for a status not listed.
        return "Stato";
    }
  }

  // The head of an answer: the body `lunghezza` bytes long, or chunked.
  static std::string testa_http(int stato, const Uscita& uscita, bool con_tipo, bool a_pezzi,
                                std::uint64_t lunghezza, bool chiudi, std::size_t riempitivo = 0) {
    std::string t = "HTTP/1.1 " + std::to_string(stato) + " " + frase(stato) + "\r\n";
    for (const auto& [nome, valore] : uscita.intestazioni) t += nome + ": " + valore + "\r\n";
    if (con_tipo) t += "Content-Type: " + uscita.tipo + "\r\n";
    // No length on a 204 or a 304 without a body, as HTTP asks.
    if (a_pezzi) {
      t += "Transfer-Encoding: chunked\r\n";
    } else if (lunghezza > 0 || (stato != 204 && stato != 304)) {
      t += "Content-Length: " + std::to_string(lunghezza) + "\r\n";
    }
    if (chiudi) t += "Connection: close\r\n";
    if (riempitivo > 0) {
      // `riempitivo` is the length of the whole line, with 10 characters of name and 2 of CRLF: 40
      // gives 28 times "x". For 12 or less a single "x" remains, so the shortest line is 13 bytes.
      constexpr std::string_view nome = "X-Goccia: ";
      t += std::string(nome) +
           std::string(riempitivo > nome.size() + 2 ? riempitivo - nome.size() - 2 : 1, 'x') +
           "\r\n";
    }
    return t + "\r\n";
  }

  // The head whole, or one byte per interval.
  static bool invia_testa(Connessione& connessione, const std::string& testa,
                          const Guasto* guasto) {
    if (guasto == nullptr || guasto->goccia_testa.count() <= 0) return connessione.scrivi(testa);
    for (std::size_t i = 0; i < testa.size(); ++i) {
      // There is no wait before the first byte, so a head of 100 bytes has 99 waits.
      if (i > 0 && !connessione.attendi(guasto->goccia_testa)) return false;
      if (!connessione.scrivi(std::string_view(testa).substr(i, 1))) return false;
    }
    return true;
  }

  // How many filler bytes stretch a trickle of `intervallo` per byte over `durata`.
  static std::size_t gocce(std::chrono::milliseconds intervallo, std::chrono::milliseconds durata) {
    // 2000 ms at 10 ms each gives 200. At least one drop is returned, and the interval must not be
    // zero, which the callers check first.
    return static_cast<std::size_t>(std::max<std::int64_t>(durata.count() / intervallo.count(), 1));
  }

  // Sends an answer, misbehaving as `guasto` says; false when the connection must end.
  bool invia(Connessione& connessione, const RichiestaGrezza& richiesta, Uscita uscita,
             const Guasto* guasto) {
    const Guasto::Invio modo = guasto ? guasto->invio : Guasto::Invio::intero;
    // A pause or a cut needs a body to act on. An empty one becomes "{}", and a 204, which may not
    // carry a body, becomes a 200.
    if (modo != Guasto::Invio::intero && uscita.corpo.empty()) {
      uscita.corpo = "{}";
      if (uscita.stato == 204) uscita.stato = 200;
    }
    const bool rotta = modo == Guasto::Invio::interrotto || modo == Guasto::Invio::azzerato;
    const bool chiudi = richiesta.chiudi || rotta;
    // Limited to the body's size, so the substr calls below stay in range.
    const std::size_t parte = std::min(
        guasto && guasto->parte ? *guasto->parte : uscita.corpo.size() / 2, uscita.corpo.size());
    const std::size_t spazi =
        guasto && guasto->goccia_corpo.count() > 0 && modo == Guasto::Invio::intero
            ? gocce(guasto->goccia_corpo, guasto->durata_goccia)
            : 0;
    std::uint64_t lunghezza = spazi + uscita.corpo.size();
    // The declared length must exceed what is sent, or the client would see a complete answer:
    // with all 2 bytes of "{}" sent, it becomes 3.
    if (rotta) lunghezza = std::max<std::uint64_t>(lunghezza, parte + 1);
    std::size_t riempitivo = 0;
    if (guasto && guasto->goccia_testa.count() > 0) {
      // One byte more than the waits wanted, because the first goes out at once: 2000 ms at 10 ms
      // needs 201 bytes.
      const std::size_t voluti = guasto->durata_goccia.count() > 0
                                     ? gocce(guasto->goccia_testa, guasto->durata_goccia) + 1
                                     : 0;
      // Measures the head without filler. If it has 120 bytes and 201 are wanted, the filler line
      // takes the other 81.
      const std::size_t senza =
          testa_http(uscita.stato, uscita, !uscita.corpo.empty(), false, lunghezza, chiudi).size();
      if (voluti > senza) riempitivo = voluti - senza;
    }
    const std::string testa = testa_http(uscita.stato, uscita, !uscita.corpo.empty(), false,
                                         lunghezza, chiudi, riempitivo);
    if (!invia_testa(connessione, testa, guasto)) return false;
    // HEAD gets the headers alone; a body here would be read as the start of the next answer.
    if (richiesta.metodo == "HEAD") return !chiudi;

    const std::string_view corpo = uscita.corpo;
    switch (modo) {
      case Guasto::Invio::intero:
        for (std::size_t i = 0; i < spazi; ++i) {
          if (!connessione.attendi(guasto->goccia_corpo) || !connessione.scrivi(" ")) return false;
        }
        return connessione.scrivi(corpo) && !chiudi;
      case Guasto::Invio::fermo:
        // The && chain keeps the order and stops at the first step that fails, as when the client
        // leaves during the pause.
        return connessione.scrivi(corpo.substr(0, parte)) && connessione.attendi(guasto->attesa) &&
               connessione.scrivi(corpo.substr(parte)) && !chiudi;
      case Guasto::Invio::interrotto:
        connessione.scrivi(corpo.substr(0, parte));
        return false;  // the orderly close comes short of the declared length
      case Guasto::Invio::azzerato:
        // The reset follows only if the first part was written; otherwise the connection is closed
        // by its destructor.
        if (connessione.scrivi(corpo.substr(0, parte))) connessione.azzera();
        return false;
    }
    return false;
  }

  bool invia_enorme(Connessione& connessione, const RichiestaGrezza& richiesta,
                    const Guasto& guasto) {
    const std::string blocco(BLOCCO_ENORME, guasto.riempitivo);
    const std::uint64_t totale = *guasto.byte_enormi;
    Uscita uscita{guasto.stato.value_or(200), {}, guasto.tipo_contenuto, {}};
    if (!invia_testa(connessione,
                     testa_http(uscita.stato, uscita, true, !guasto.lunghezza_dichiarata, totale,
                                richiesta.chiudi),
                     &guasto)) {
      return false;
    }
    if (richiesta.metodo == "HEAD") return !richiesta.chiudi;
    for (std::uint64_t inviati = 0; inviati < totale;) {
      // The last piece may be shorter: 150000 bytes go out as 65536, 65536 and 18928.
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(totale - inviati, blocco.size()));
      const std::string_view pezzo(blocco.data(), n);
      if (guasto.lunghezza_dichiarata) {
        if (!connessione.scrivi(pezzo)) return false;
      } else {
        char misura[32];
        // Chunk sizes are hexadecimal: a full block is announced as "10000".
        std::snprintf(misura, sizeof misura, "%zx\r\n", n);
        if (!connessione.scrivi(misura) || !connessione.scrivi(pezzo) ||
            !connessione.scrivi("\r\n")) {
          return false;
        }
      }
      inviati += n;
    }
    // The zero chunk ends the body; without it the client would go on waiting.
    if (!guasto.lunghezza_dichiarata && !connessione.scrivi("0\r\n\r\n")) return false;
    return !richiesta.chiudi;
  }
};

ServerSviluppo::ServerSviluppo(OpzioniServer opzioni)
    : io_(std::make_unique<Interno>(std::move(opzioni))) {}

// The threads refer to Interno, so they must be joined before io_ is destroyed.
ServerSviluppo::~ServerSviluppo() { ferma(); }

std::expected<std::string, Errore> ServerSviluppo::avvia() {
  Interno& s = *io_;
  {
    std::lock_guard blocco(s.m);
    // A stopped server cannot start again either: its stop signal stays raised, and the listening
    // loop would end at once.
    if (s.avviato || s.fermando) {
      return std::unexpected("il server è già stato avviato");
    }
  }
  if (!s.firmatario.valido()) {
    return std::unexpected("la chiave di prova non si legge");
  }
  if (!s.arresto.valido()) {
    return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  }
  const int presa = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (presa < 0) {
    return std::unexpected(std::string("socket: ") + std::strerror(errno));
  }
  // SO_REUSEADDR lets a port in TIME_WAIT be taken again; without SO_REUSEPORT a port that
  // another program listens on stays an error.
  int si = 1;
  setsockopt(presa, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  sockaddr_in indirizzo{};
  indirizzo.sin_family = AF_INET;
  indirizzo.sin_port = htons(static_cast<std::uint16_t>(s.opzioni.porta));
  // Loopback only, whatever host the announced address names.
  indirizzo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(presa, reinterpret_cast<const sockaddr*>(&indirizzo), sizeof indirizzo) != 0 ||
      listen(presa, 128) != 0) {
    // Kept aside because close may overwrite errno.
    const int e = errno;
    close(presa);
    if (e == EADDRINUSE) {
      return std::unexpected("la porta " + std::to_string(s.opzioni.porta) +
                             " di 127.0.0.1 è già in uso");
    }
    return std::unexpected("non riesco ad ascoltare su 127.0.0.1:" +
                           std::to_string(s.opzioni.porta) + ": " + std::strerror(e));
  }
  socklen_t lunghezza = sizeof indirizzo;
  // With port 0 the system picks a free one, and this call finds out which.
  getsockname(presa, reinterpret_cast<sockaddr*>(&indirizzo), &lunghezza);
  const int porta = ntohs(indirizzo.sin_port);

  // An explicit path wins over the one in the announced address. The slashes are put right below:
  // "conto/" ends up as "/conto", and "/" alone as no prefix.
  s.prefisso = s.opzioni.percorso.empty() ? percorso_di(s.opzioni.indirizzo) : s.opzioni.percorso;
  while (s.prefisso.ends_with('/')) s.prefisso.pop_back();
  if (!s.prefisso.empty() && !s.prefisso.starts_with('/')) s.prefisso.insert(0, "/");
  // A given address is announced as it stands, apart from trailing slashes, so the port really
  // bound and `percorso` do not show in it.
  std::string base = s.opzioni.indirizzo.empty()
                         ? "http://127.0.0.1:" + std::to_string(porta) + s.prefisso
                         : s.opzioni.indirizzo;
  while (base.ends_with('/')) base.pop_back();
  {
    // Filled in before the listening thread starts, because the first link request already builds
    // its address from `base`.
    std::lock_guard blocco(s.m);
    s.avviato = true;
    s.porta = porta;
    s.base = base;
  }
  s.presa = presa;
  s.ascolto = std::thread([&s] { s.ascolta(); });
  return base;
}

void ServerSviluppo::ferma() {
  Interno& s = *io_;
  {
    std::lock_guard blocco(s.m);
    // Set under m, so a thread in attendi_richieste cannot miss it between testing its condition
    // and falling asleep.
    s.fermando = true;
  }
  s.arresto.alza();
  s.cv_richieste.notify_all();
  // Not joinable when the server never started or was already stopped, so a later call, such as
  // the destructor's, does nothing here. The join also covers the connection threads, which
  // ascolta joins before it ends.
  if (s.ascolto.joinable()) {
    s.ascolto.join();
  }
  // Later connections are refused rather than left waiting in the backlog.
  if (s.presa >= 0) {
    close(s.presa);
    s.presa = -1;
  }
}

int ServerSviluppo::porta() const {
  std::lock_guard blocco(io_->m);
  // Stays 0 until avvia succeeds.
  return io_->porta;
}

std::string ServerSviluppo::base() const {
  std::lock_guard blocco(io_->m);
  return io_->base;
}

std::size_t ServerSviluppo::connessioni_aperte() const { return io_->aperte.load(); }

void ServerSviluppo::aggiungi_account(std::string_view email) {
  std::lock_guard blocco(io_->m);
  io_->aggiungi_account_(email);
}

PcCreato ServerSviluppo::aggiungi_pc(std::string_view email, PcSeme seme) {
  std::lock_guard blocco(io_->m);
  PcRegistrato& pc = io_->nuovo_pc_(email, std::move(seme.nome), std::move(seme.sistema));
  pc.ultimo_contatto = std::move(seme.ultimo_contatto);
  // Values given in the seed replace the generated ones; the counter has moved on all the same.
  if (seme.id) pc.id = std::move(*seme.id);
  if (seme.token) pc.token = std::move(*seme.token);
  return {pc.id, pc.token};
}

std::optional<PcRegistrato> ServerSviluppo::pc_del_token(std::string_view token) const {
  std::lock_guard blocco(io_->m);
  const PcRegistrato* pc = io_->pc_del_token_(token);
  // Returns a copy, because a pointer into `pcs` would not be protected once the lock is released.
  return pc ? std::optional(*pc) : std::nullopt;
}

std::vector<PcRegistrato> ServerSviluppo::pc_dell_account(std::string_view email) const {
  std::lock_guard blocco(io_->m);
  std::vector<PcRegistrato> elenco;
  std::copy_if(io_->pcs.begin(), io_->pcs.end(), std::back_inserter(elenco),
               [&](const PcRegistrato& p) { return p.email == email; });
  return elenco;
}

bool ServerSviluppo::conferma(std::string_view codice) {
  // Takes no lock of its own: the other overload locks m, which is not recursive. The options do
  // not change after construction.
  return conferma(codice, io_->opzioni.email);
}

bool ServerSviluppo::conferma(std::string_view codice, std::string_view email) {
  std::lock_guard blocco(io_->m);
  RichiestaCollegamento* r = io_->in_attesa_del_codice_(codice);
  if (r == nullptr) {
    return false;
  }
  // The account is created if it is new, so any address can be confirmed into.
  io_->aggiungi_account_(email);
  r->confermata = true;
  r->email = email;
  return true;
}

std::optional<std::string> ServerSviluppo::ultimo_codice() const {
  std::lock_guard blocco(io_->m);
  const auto adesso = Orologio::now();
  // Requests are appended, so going backwards finds the newest one that is still open.
  for (auto it = io_->collegamenti.rbegin(); it != io_->collegamenti.rend(); ++it) {
    if (!it->confermata && adesso < it->scadenza) {
      return it->codice;
    }
  }
  return std::nullopt;
}

RilascioPubblicato ServerSviluppo::pubblica_rilascio(std::string_view slug,
                                                     std::string_view versione, std::string byte) {
  // For "qoz-foto" and "1.5.0" this is "qoz-foto-1.5.0-setup.exe". The address carries it
  // percent-encoded, while `file` keeps the plain name that instrada decodes to.
  std::string nome = std::string(slug) + "-" + std::string(versione) + "-setup.exe";
  // base() locks m itself, so it must be called before the lock below. Until avvia has run it is
  // empty, and the address would have no host.
  RilascioPubblicato r{std::string(slug),
                       std::string(versione),
                       base() + "/rilasci/" + codifica_percento(nome),
                       sha256_esadecimale(byte),
                       {}};
  // The signature covers slug, version and hexadecimal digest joined by "|", so none of them can
  // be changed without breaking it.
  r.firma = io_->firmatario.firma(r.slug + "|" + r.versione + "|" + r.sha256);
  std::lock_guard blocco(io_->m);
  io_->file[nome] = std::move(byte);
  io_->elenco_rilasci.push_back(r);
  return r;
}

void ServerSviluppo::imposta_rilasci(std::vector<RilascioPubblicato> elenco) {
  std::lock_guard blocco(io_->m);
  // Replaces the list alone; files already stored can still be downloaded.
  io_->elenco_rilasci = std::move(elenco);
}

std::vector<RilascioPubblicato> ServerSviluppo::rilasci() const {
  std::lock_guard blocco(io_->m);
  return io_->elenco_rilasci;
}

void ServerSviluppo::metti_file(std::string_view nome, std::string byte) {
  std::lock_guard blocco(io_->m);
  // Overwrites a file of the same name and leaves the releases alone, so a published digest and
  // signature may no longer match what is downloaded.
  io_->file[std::string(nome)] = std::move(byte);
}

std::string ServerSviluppo::firma(std::string_view messaggio) const {
  // No lock: the key is only read after construction.
  return io_->firmatario.firma(messaggio);
}

std::string ServerSviluppo::chiave_pubblica() const { return io_->firmatario.chiave_pubblica(); }

std::vector<RichiestaRegistrata> ServerSviluppo::richieste(Rotta rotta) const {
  std::lock_guard blocco(io_->m);
  const auto it = io_->registro.find(rotta);
  return it == io_->registro.end() ? std::vector<RichiestaRegistrata>{} : it->second;
}

bool ServerSviluppo::attendi_richieste(Rotta rotta, std::size_t n,
                                       std::chrono::milliseconds limite) const {
  std::unique_lock blocco(io_->m);
  const auto bastano = [&] {
    const auto it = io_->registro.find(rotta);
    return it != io_->registro.end() && it->second.size() >= n;
  };
  // Wakes for enough requests, for the stop or at the time limit. The count covers what was
  // recorded since the last dimentica_richieste, so requests that arrived before the call are
  // included.
  io_->cv_richieste.wait_for(blocco, limite, [&] { return bastano() || io_->fermando; });
  // Tested again, so a stop with too few requests gives false.
  return bastano();
}

void ServerSviluppo::dimentica_richieste() {
  std::lock_guard blocco(io_->m);
  io_->registro.clear();
}

void ServerSviluppo::guasta(Rotta rotta, Guasto guasto) {
  std::lock_guard blocco(io_->m);
  // The new fault replaces the old one whole, with what was left of its count.
  io_->guasti.insert_or_assign(rotta, std::move(guasto));
}

void ServerSviluppo::ripara(Rotta rotta) {
  std::lock_guard blocco(io_->m);
  // An answer already under way keeps its own copy of the fault and goes on misbehaving.
  io_->guasti.erase(rotta);
}

void ServerSviluppo::ripara_tutto() {
  std::lock_guard blocco(io_->m);
  io_->guasti.clear();
}

}  // namespace qoz::finti
