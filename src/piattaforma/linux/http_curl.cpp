#include "piattaforma/linux/http_curl.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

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
  enum class Fine { condizione, finito, scaduto, guasto };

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
  std::unique_ptr<curl_slist, ChiudiLista> intestazioni_;
  std::unique_ptr<CURLM, ChiudiMulti> multi_;
  std::unique_ptr<CURL, ChiudiEasy> easy_;
  bool aggiunto_ = false;

  // The head: a block that ends with 1xx, or with 3xx and a Location that is followed, is not
  // the final answer's.
  bool location_ = false;
  bool testa_finale_ = false;
  int stato_ = 0;

  bool finito_ = false;
  CURLcode codice_ = CURLE_OK;

  // The body: held back (paused) until leggi_corpo, then read up to limite_ bytes.
  bool letto_ = false;
  bool leggendo_ = false;
  bool in_pausa_ = false;
  bool pieno_ = false;
  bool senza_memoria_ = false;
  std::size_t limite_ = 0;
  std::string corpo_;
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
  aggiunto_ = true;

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
  if (guida([this] { return testa_finale_; }, scadenza) == Fine::condizione) return true;
  chiudi();
  return false;
}

std::expected<std::string, Errore> RispostaCurl::leggi_corpo(std::size_t limite) {
  if (letto_) return std::unexpected(std::string("corpo della risposta già letto"));
  letto_ = true;
  limite_ = limite;
  leggendo_ = true;
  const auto inizio = Tempo::now();
  ultimo_dato_ = inizio;

  Fine fine = Fine::guasto;
  if (in_pausa_) {
    // Unpausing hands the held-back bytes to su_dati at once.
    in_pausa_ = false;
    if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK && !senza_memoria_) {
      chiudi();
      return std::unexpected(std::string("lettura della risposta non riuscita"));
    }
  }
  if (aggiunto_) {
    fine = guida([this] { return pieno_ || senza_memoria_; },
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
  chiudi();

  if (senza_memoria_) return std::unexpected(std::string("memoria insufficiente per la risposta"));
  switch (fine) {
    case Fine::condizione:  // the byte limit: stop without error
      return std::move(corpo_);
    case Fine::finito:
      if (codice_ == CURLE_OK) return std::move(corpo_);
      return std::unexpected(std::string(curl_easy_strerror(codice_)));
    case Fine::scaduto:
      return std::unexpected(std::string("tempo scaduto durante la lettura della risposta"));
    case Fine::guasto:
      break;
  }
  return std::unexpected(std::string("lettura della risposta non riuscita"));
}

template <class Basta, class Scadenza>
RispostaCurl::Fine RispostaCurl::guida(Basta basta, Scadenza scadenza) {
  for (;;) {
    int attivi = 0;
    if (curl_multi_perform(multi_.get(), &attivi) != CURLM_OK) return Fine::guasto;
    int restanti = 0;
    while (CURLMsg* messaggio = curl_multi_info_read(multi_.get(), &restanti)) {
      if (messaggio->msg == CURLMSG_DONE) {
        finito_ = true;
        codice_ = messaggio->data.result;
      }
    }
    if (basta()) return Fine::condizione;
    if (finito_) return Fine::finito;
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
  if (aggiunto_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    aggiunto_ = false;
  }
}

std::size_t RispostaCurl::su_intestazione(char* dati, std::size_t dimensione, std::size_t quanti,
                                          void* utente) {
  auto* r = static_cast<RispostaCurl*>(utente);
  const std::size_t n = dimensione * quanti;
  const std::string_view riga(dati, n);
  if (r->testa_finale_) return n;  // trailers after the body
  if (riga.starts_with("HTTP/")) {
    r->location_ = false;
    return n;
  }
  if (riga == "\r\n" || riga == "\n") {
    long codice = 0;
    curl_easy_getinfo(r->easy_.get(), CURLINFO_RESPONSE_CODE, &codice);
    const bool seguita = codice >= 300 && codice <= 399 && r->location_;
    if (codice >= 200 && !seguita) {
      r->testa_finale_ = true;
      r->stato_ = static_cast<int>(codice);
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
  if (!r->testa_finale_) return n;  // never the final answer's body
  if (!r->leggendo_) {
    r->in_pausa_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (n > 0) r->ultimo_dato_ = Tempo::now();
  if (r->pieno_) return n;
  const std::size_t presi = std::min(n, r->limite_ - r->corpo_.size());
  try {
    r->corpo_.append(dati, presi);
  } catch (const std::exception&) {
    r->senza_memoria_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (presi < n) r->pieno_ = true;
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
