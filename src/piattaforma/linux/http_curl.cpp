#include "piattaforma/linux/http_curl.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::os_linux {

namespace {

using Tempo = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ChiudiEasy {
  void operator()(CURL* e) const noexcept { curl_easy_cleanup(e); }
};
struct ChiudiMulti {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
struct ChiudiLista {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Once per process, first from the factory's constructor (before any transfer runs).
CURLcode inizializza_curl() {
  static const CURLcode esito = curl_global_init(CURL_GLOBAL_DEFAULT);
  return esito;
}

bool carattere_nome(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool nome_inviabile(std::string_view nome) {
  return !nome.empty() && std::all_of(nome.begin(), nome.end(), carattere_nome);
}

// No control character but tab, no DEL: CR, LF and NUL can never reach the wire.
bool valore_inviabile(std::string_view valore) {
  return std::none_of(valore.begin(), valore.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool inizia_con_senza_maiuscole(std::string_view riga, std::string_view prefisso) {
  if (riga.size() < prefisso.size()) return false;
  for (std::size_t i = 0; i < prefisso.size(); ++i) {
    char c = riga[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefisso[i]) return false;
  }
  return true;
}

bool solo_spazi(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// An absolute address with a scheme: curl would otherwise guess "http://" for a bare name.
bool indirizzo_assoluto(const std::string& indirizzo) {
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  const bool ok = curl_url_set(url, CURLUPART_URL, indirizzo.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  return ok;
}

long come_long(milliseconds d) { return static_cast<long>(d.count()); }

// A proxy setting by its lower-case name, else by its upper-case one; empty counts as unset.
std::optional<std::string> variabile_proxy(std::string nome) {
  const SistemaLinux sistema;
  auto valore = sistema.variabile(nome);
  if (!valore || valore->empty()) {
    for (char& c : nome) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    valore = sistema.variabile(nome);
  }
  if (!valore || valore->empty()) return std::nullopt;
  return valore;
}

// Past this a body without a length grows by whole blocks instead of by doubling one string.
constexpr std::size_t BLOCCO_CORPO = 64 * 1024 * 1024;

class RispostaCurl final : public RispostaHttp {
 public:
  explicit RispostaCurl(const ImpostazioniHttp& impostazioni) : imp_(impostazioni) {}
  ~RispostaCurl() override { chiudi(); }
  RispostaCurl(const RispostaCurl&) = delete;
  RispostaCurl& operator=(const RispostaCurl&) = delete;

  // Sets up and sends the request, then waits for the head of the final answer.
  bool avvia(const RichiestaHttp& richiesta);

  int stato() const override { return stato_; }
  std::expected<std::string, Errore> leggi_corpo(std::size_t limite) override;

 private:
  // Where the transfer stands. Phases follow one another in this order, but a transfer may end
  // (finita, chiusa) from any of them.
  enum class Fase {
    nuova,          // set up, not yet in its multi handle
    testa,          // sent or being sent; the final answer's head is not complete
    trattenuta,     // the final head is complete; the body waits for leggi_corpo
    in_pausa,       // as trattenuta, with body bytes held back by curl (paused)
    lettura,        // leggi_corpo is taking the body
    piena,          // the byte limit was reached: the rest is dropped
    senza_memoria,  // the body could not be stored
    finita,         // curl ended the transfer; codice_ says how
    chiusa,         // out of its multi handle (after leggi_corpo or a failure): nothing runs
  };
  enum class Fine { condizione, finito, scaduto, guasto };

  // Stores body bytes; false when memory cannot be had.
  bool conserva(const char* dati, std::size_t n);
  // The body as one string (the blocks joined, each freed once copied).
  std::string corpo_intero();

  bool prepara(const RichiestaHttp& richiesta);
  // Runs the transfer until basta() holds, it ends, or scadenza() has passed.
  template <class Basta, class Scadenza>
  Fine guida(Basta basta, Scadenza scadenza);
  // Takes the transfer out of its multi handle, which ends it.
  void chiudi();

  static std::size_t su_intestazione(char* dati, std::size_t dimensione, std::size_t quanti,
                                     void* utente);
  static std::size_t su_dati(char* dati, std::size_t dimensione, std::size_t quanti, void* utente);
  static curl_socket_t apri_socket(void* utente, curlsocktype tipo, curl_sockaddr* indirizzo);

  const ImpostazioniHttp imp_;
  // Declared before the easy handle, which refers to them until it is cleaned up.
  std::string indirizzo_;
  std::string corpo_richiesta_;
  std::string proxy_;
  std::optional<std::string> no_proxy_;
  std::unique_ptr<curl_slist, ChiudiLista> intestazioni_;
  std::unique_ptr<CURLM, ChiudiMulti> multi_;
  std::unique_ptr<CURL, ChiudiEasy> easy_;

  Fase fase_ = Fase::nuova;
  // Of the head being read: whether it carries a non-empty Location, which makes a 3xx head
  // one that curl follows, not the final answer's.
  bool location_ = false;
  // The final answer's status, set when its head is complete (0 before).
  int stato_ = 0;
  CURLcode codice_ = CURLE_OK;  // curl's result, once fase_ is finita

  // The body, up to limite_ bytes: corpo_ first, then, past BLOCCO_CORPO, blocchi_ of that size
  // each, so that a long body without a length is never copied whole to grow.
  std::size_t limite_ = 0;
  std::size_t letti_ = 0;
  std::string corpo_;
  std::vector<std::string> blocchi_;
  Tempo::time_point ultimo_dato_{};
};

bool RispostaCurl::prepara(const RichiestaHttp& richiesta) {
  const bool post = richiesta.metodo == "POST";
  if (!post && richiesta.metodo != "GET") return false;
  if (!post && richiesta.corpo) return false;
  if (richiesta.indirizzo.find('\0') != std::string::npos) return false;
  if (!indirizzo_assoluto(richiesta.indirizzo)) return false;
  for (const auto& [nome, valore] : richiesta.intestazioni) {
    if (!nome_inviabile(nome) || !valore_inviabile(valore)) return false;
  }

  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_) return false;
  CURL* e = easy_.get();
  bool ok = true;
  auto imposta = [&](CURLoption opzione, auto valore) {
    ok = ok && curl_easy_setopt(e, opzione, valore) == CURLE_OK;
  };

  indirizzo_ = richiesta.indirizzo;
  imposta(CURLOPT_URL, indirizzo_.c_str());
  imposta(CURLOPT_NOSIGNAL, 1L);
  imposta(CURLOPT_PROTOCOLS_STR, "http,https");
  imposta(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  imposta(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  imposta(CURLOPT_FOLLOWLOCATION, 1L);
  imposta(CURLOPT_MAXREDIRS, static_cast<long>(std::max(imp_.max_redirezioni, 0)));
  imposta(CURLOPT_CONNECTTIMEOUT_MS, come_long(imp_.limite_connessione));
  imposta(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (imp_.user_agent) imposta(CURLOPT_USERAGENT, imp_.user_agent->c_str());
  imposta(CURLOPT_HEADERFUNCTION, &RispostaCurl::su_intestazione);
  imposta(CURLOPT_HEADERDATA, static_cast<void*>(this));
  imposta(CURLOPT_WRITEFUNCTION, &RispostaCurl::su_dati);
  imposta(CURLOPT_WRITEDATA, static_cast<void*>(this));
  imposta(CURLOPT_OPENSOCKETFUNCTION, &RispostaCurl::apri_socket);
  // A resolver that never answers must not hold the transfer past its limits: on clean-up curl
  // would otherwise wait for its resolver thread, which is left to end by itself instead.
  imposta(CURLOPT_QUICK_EXIT, 1L);

  // curl reads only the lower-case proxy variable for http://, so both spellings are read here
  // and the choice is given to curl explicitly; the lower case wins, as in curl's own rules.
  const bool sicuro = inizia_con_senza_maiuscole(indirizzo_, "https:");
  proxy_ = variabile_proxy(sicuro ? "https_proxy" : "http_proxy")
               .or_else([] { return variabile_proxy("all_proxy"); })
               .value_or(std::string());
  imposta(CURLOPT_PROXY, proxy_.c_str());
  no_proxy_ = variabile_proxy("no_proxy");
  if (no_proxy_) imposta(CURLOPT_NOPROXY, no_proxy_->c_str());

  for (const auto& [nome, valore] : richiesta.intestazioni) {
    // "Name;" is how curl is told to send a header with an empty value.
    const std::string riga = valore.empty() ? nome + ";" : nome + ": " + valore;
    curl_slist* lista = intestazioni_.release();
    curl_slist* nuova = curl_slist_append(lista, riga.c_str());
    intestazioni_.reset(nuova != nullptr ? nuova : lista);
    if (nuova == nullptr) return false;
  }
  if (intestazioni_) imposta(CURLOPT_HTTPHEADER, intestazioni_.get());

  if (post) {
    corpo_richiesta_ = richiesta.corpo.value_or(std::string());
    imposta(CURLOPT_POST, 1L);
    imposta(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo_richiesta_.size()));
    imposta(CURLOPT_POSTFIELDS, corpo_richiesta_.c_str());
  } else {
    imposta(CURLOPT_HTTPGET, 1L);
  }
  return ok;
}

bool RispostaCurl::avvia(const RichiestaHttp& richiesta) {
  if (!prepara(richiesta)) return false;
  if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) return false;
  fase_ = Fase::testa;

  // The head's limit counts from the moment the request is sent; until then the connect limit
  // holds, with both limits together as a bound of last resort.
  const auto inizio = Tempo::now();
  std::optional<Tempo::time_point> inviata;
  const auto scadenza = [&] {
    if (!inviata) {
      curl_off_t microsecondi = 0;
      if (curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &microsecondi) == CURLE_OK &&
          microsecondi > 0) {
        inviata = inizio + std::chrono::microseconds(microsecondi);
      }
    }
    return inviata ? *inviata + imp_.limite_testa
                   : inizio + imp_.limite_connessione + imp_.limite_testa;
  };
  if (guida([this] { return stato_ != 0; }, scadenza) == Fine::condizione) return true;
  chiudi();
  return false;
}

std::expected<std::string, Errore> RispostaCurl::leggi_corpo(std::size_t limite) {
  if (fase_ == Fase::chiusa) return std::unexpected(std::string("corpo della risposta già letto"));
  const bool in_pausa = fase_ == Fase::in_pausa;
  const bool finita = fase_ == Fase::finita;
  limite_ = limite;
  const auto inizio = Tempo::now();
  ultimo_dato_ = inizio;

  // The announced length, within the limit, is reserved at once: the body is held once.
  curl_off_t annunciata = -1;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &annunciata) == CURLE_OK &&
      annunciata > 0) {
    try {
      corpo_.reserve(std::min(static_cast<std::size_t>(annunciata), limite_));
    } catch (const std::exception&) {  // std::bad_alloc, std::length_error
      chiudi();
      return std::unexpected(std::string("memoria insufficiente per la risposta"));
    }
  }

  Fine fine = Fine::finito;
  if (!finita) {
    fase_ = Fase::lettura;
    // Unpausing hands the held-back bytes to su_dati at once.
    if (in_pausa && curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK &&
        fase_ != Fase::senza_memoria) {
      chiudi();
      return std::unexpected(std::string("lettura della risposta non riuscita"));
    }
    fine = guida([this] { return fase_ == Fase::piena || fase_ == Fase::senza_memoria; },
                 [&] {
                   auto t = Tempo::time_point::max();
                   if (imp_.limite_corpo > milliseconds::zero()) {
                     t = std::min(t, inizio + imp_.limite_corpo);
                   }
                   if (imp_.limite_lettura > milliseconds::zero()) {
                     t = std::min(t, ultimo_dato_ + imp_.limite_lettura);
                   }
                   return t;
                 });
  }
  const bool senza_memoria = fase_ == Fase::senza_memoria;
  chiudi();

  if (senza_memoria) return std::unexpected(std::string("memoria insufficiente per la risposta"));
  switch (fine) {
    case Fine::condizione:  // the byte limit: stop without error
      break;
    case Fine::finito:
      if (codice_ != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(codice_)));
      break;
    case Fine::scaduto:
      return std::unexpected(std::string("tempo scaduto durante la lettura della risposta"));
    case Fine::guasto:
      return std::unexpected(std::string("lettura della risposta non riuscita"));
  }
  try {
    return corpo_intero();
  } catch (const std::exception&) {
    return std::unexpected(std::string("memoria insufficiente per la risposta"));
  }
}

bool RispostaCurl::conserva(const char* dati, std::size_t n) {
  try {
    while (n > 0) {
      std::string* dove = &corpo_;
      if (!blocchi_.empty() || corpo_.size() + n > std::max(corpo_.capacity(), BLOCCO_CORPO)) {
        // Past what was reserved and past one block: whole blocks, each reserved once.
        if (blocchi_.empty() || blocchi_.back().size() == BLOCCO_CORPO) {
          blocchi_.emplace_back().reserve(BLOCCO_CORPO);
        }
        dove = &blocchi_.back();
      }
      const std::size_t spazio = dove == &corpo_ ? n : std::min(n, BLOCCO_CORPO - dove->size());
      dove->append(dati, spazio);
      dati += spazio;
      n -= spazio;
    }
  } catch (const std::exception&) {  // std::bad_alloc, std::length_error
    return false;
  }
  return true;
}

std::string RispostaCurl::corpo_intero() {
  if (blocchi_.empty()) return std::move(corpo_);
  std::size_t totale = corpo_.size();
  for (const std::string& b : blocchi_) totale += b.size();
  std::string intero = std::move(corpo_);
  intero.reserve(totale);
  for (std::string& b : blocchi_) {
    intero += b;
    std::string().swap(b);  // frees the block before the next is copied
  }
  blocchi_.clear();
  return intero;
}

template <class Basta, class Scadenza>
RispostaCurl::Fine RispostaCurl::guida(Basta basta, Scadenza scadenza) {
  for (;;) {
    int attivi = 0;
    if (curl_multi_perform(multi_.get(), &attivi) != CURLM_OK) return Fine::guasto;
    int restanti = 0;
    bool finita = false;
    while (CURLMsg* messaggio = curl_multi_info_read(multi_.get(), &restanti)) {
      if (messaggio->msg == CURLMSG_DONE) {
        finita = true;
        codice_ = messaggio->data.result;
      }
    }
    const bool condizione = basta();
    // A body that could not be stored stays so: it is the reason the transfer ended.
    if (finita && fase_ != Fase::senza_memoria) fase_ = Fase::finita;
    if (condizione) return Fine::condizione;
    if (finita) return Fine::finito;
    const auto ora = Tempo::now();
    const auto limite = scadenza();
    if (ora >= limite) return Fine::scaduto;
    const auto resto = std::chrono::ceil<milliseconds>(limite - ora).count();
    const int attesa = static_cast<int>(std::min<milliseconds::rep>(resto, 1000));
    if (curl_multi_poll(multi_.get(), nullptr, 0, attesa, nullptr) != CURLM_OK) {
      return Fine::guasto;
    }
  }
}

void RispostaCurl::chiudi() {
  if (fase_ != Fase::nuova && fase_ != Fase::chiusa) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
  }
  fase_ = Fase::chiusa;
}

std::size_t RispostaCurl::su_intestazione(char* dati, std::size_t dimensione, std::size_t quanti,
                                          void* utente) {
  auto* r = static_cast<RispostaCurl*>(utente);
  const std::size_t n = dimensione * quanti;
  const std::string_view riga(dati, n);
  if (r->stato_ != 0) return n;  // trailers after the body
  if (riga.starts_with("HTTP/")) {
    r->location_ = false;
    return n;
  }
  if (riga == "\r\n" || riga == "\n") {
    long codice = 0;
    curl_easy_getinfo(r->easy_.get(), CURLINFO_RESPONSE_CODE, &codice);
    const bool seguita = codice >= 300 && codice <= 399 && r->location_;
    if (codice >= 200 && !seguita) {
      r->stato_ = static_cast<int>(codice);
      r->fase_ = Fase::trattenuta;
    }
    return n;
  }
  constexpr std::string_view kLocation = "location:";
  if (inizia_con_senza_maiuscole(riga, kLocation) && !solo_spazi(riga.substr(kLocation.size()))) {
    r->location_ = true;
  }
  return n;
}

std::size_t RispostaCurl::su_dati(char* dati, std::size_t dimensione, std::size_t quanti,
                                  void* utente) {
  auto* r = static_cast<RispostaCurl*>(utente);
  const std::size_t n = dimensione * quanti;
  switch (r->fase_) {
    case Fase::testa:  // never the final answer's body
    case Fase::piena:
      return n;
    case Fase::trattenuta:
    case Fase::in_pausa:
      r->fase_ = Fase::in_pausa;
      return CURL_WRITEFUNC_PAUSE;
    case Fase::lettura:
      break;
    case Fase::nuova:
    case Fase::senza_memoria:
    case Fase::finita:
    case Fase::chiusa:
      return CURL_WRITEFUNC_ERROR;
  }
  if (n > 0) r->ultimo_dato_ = Tempo::now();
  const std::size_t presi = std::min(n, r->limite_ - r->letti_);
  if (!r->conserva(dati, presi)) {
    r->fase_ = Fase::senza_memoria;
    return CURL_WRITEFUNC_ERROR;
  }
  r->letti_ += presi;
  if (presi < n) r->fase_ = Fase::piena;
  return n;
}

curl_socket_t RispostaCurl::apri_socket(void*, curlsocktype, curl_sockaddr* indirizzo) {
  return ::socket(indirizzo->family, indirizzo->socktype | SOCK_CLOEXEC, indirizzo->protocol);
}

class ClienteCurl final : public ClienteHttp {
 public:
  explicit ClienteCurl(ImpostazioniHttp impostazioni) : imp_(std::move(impostazioni)) {}

  std::unique_ptr<RispostaHttp> invia(const RichiestaHttp& richiesta) override {
    try {
      auto risposta = std::make_unique<RispostaCurl>(imp_);
      if (!risposta->avvia(richiesta)) return nullptr;
      return risposta;
    } catch (const std::exception&) {
      return nullptr;
    }
  }

 private:
  const ImpostazioniHttp imp_;
};

}  // namespace

FabbricaHttpCurl::FabbricaHttpCurl(Accorcia accorcia) : accorcia_(std::move(accorcia)) {
  (void)inizializza_curl();
}

std::expected<std::unique_ptr<ClienteHttp>, Errore> FabbricaHttpCurl::crea(
    const ImpostazioniHttp& impostazioni) {
  try {
    if (const CURLcode esito = inizializza_curl(); esito != CURLE_OK) {
      return std::unexpected(std::string(curl_easy_strerror(esito)));
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
      return std::unexpected(std::string("libcurl senza supporto TLS"));
    }
    ImpostazioniHttp imp = impostazioni;
    if (accorcia_) {
      for (milliseconds* limite :
           {&imp.limite_connessione, &imp.limite_testa, &imp.limite_corpo, &imp.limite_lettura}) {
        if (*limite > milliseconds::zero()) *limite = accorcia_(*limite);
      }
    }
    return std::make_unique<ClienteCurl>(std::move(imp));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qoz::piattaforma::os_linux
