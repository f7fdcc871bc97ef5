#include "server_sviluppo.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "firme.h"
#include "pagina.h"

namespace qoz::finti {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Orologio = std::chrono::steady_clock;

const std::string JSON = "application/json";
const std::string HTML = "text/html; charset=utf-8";
const char* const ALFABETO_CODICE = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 signs
constexpr std::size_t LUNGHEZZA_CODICE = 6;
constexpr std::size_t BLOCCO_ENORME = 64 * 1024;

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

std::optional<std::string> decodifica_percento(std::string_view testo) {
  std::string fuori;
  for (std::size_t i = 0; i < testo.size(); ++i) {
    if (testo[i] != '%') {
      fuori.push_back(testo[i]);
      continue;
    }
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
  gmtime_r(&adesso, &tm);
  char testo[32] = {};
  std::strftime(testo, sizeof testo, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return testo;
}

std::optional<std::string> membro_testo(const json& oggetto, const char* chiave) {
  const auto it = oggetto.find(chiave);
  if (it == oggetto.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::int64_t> membro_naturale(const json& oggetto, const char* chiave) {
  const auto it = oggetto.find(chiave);
  if (it == oggetto.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return it->get<std::int64_t>();
  }
  return std::nullopt;
}

ojson testo_o_null(const std::optional<std::string>& testo) {
  return testo ? ojson(*testo) : ojson(nullptr);
}

// The endpoint of a path (without "?..."), with its variable segment decoded.
struct Instradamento {
  Rotta rotta;
  std::string variabile;
  std::vector<std::string> metodi;
};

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
    const auto id = percorso.substr(pc.size(), percorso.size() - pc.size() - scollega.size());
    if (auto decodificato = segmento(id)) {
      return Instradamento{Rotta::scollega_pc, *decodificato, {"POST"}};
    }
  }
  return std::nullopt;
}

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

Guasto Guasto::ritardato(std::chrono::milliseconds ritardo) {
  Guasto g;
  g.ritardo = ritardo;
  return g;
}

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

Guasto Guasto::enorme(std::uint64_t byte, char riempitivo) {
  Guasto g;
  g.byte_enormi = byte;
  g.riempitivo = riempitivo;
  g.tipo_contenuto = "application/octet-stream";
  return g;
}

struct ServerSviluppo::Interno {
  explicit Interno(OpzioniServer o) : opzioni(std::move(o)) { account.push_back(opzioni.email); }

  OpzioniServer opzioni;
  Firmatario firmatario;
  httplib::Server http;
  std::thread ascolto;

  mutable std::mutex m;
  mutable std::condition_variable cv_fermo;
  mutable std::condition_variable cv_richieste;
  bool avviato = false;
  bool fermando = false;
  int porta = 0;
  std::string base;
  std::vector<std::string> account;  // e-mails, in order of creation
  std::vector<PcRegistrato> pcs;     // every account's PCs, in order of creation
  std::vector<RichiestaCollegamento> collegamenti;
  std::vector<RilascioPubblicato> elenco_rilasci;
  std::map<std::string, std::string> file;
  std::map<Rotta, std::vector<RichiestaRegistrata>> registro;
  std::map<Rotta, Guasto> guasti;
  std::uint64_t contatore_pc = 0;

  // Waits for `durata` in real time; false when the server is stopping.
  bool aspetta(std::chrono::milliseconds durata) {
    std::unique_lock blocco(m);
    return !cv_fermo.wait_for(blocco, durata, [this] { return fermando; });
  }

  bool in_arresto() const {
    std::lock_guard blocco(m);
    return fermando;
  }

  // ---- state, all under m ----

  void aggiungi_account_(std::string_view email) {
    if (std::find(account.begin(), account.end(), email) == account.end()) {
      account.emplace_back(email);
    }
  }

  PcRegistrato& nuovo_pc_(std::string_view email, std::string nome,
                          std::optional<std::string> sistema) {
    aggiungi_account_(email);
    PcRegistrato pc;
    pc.id = "pc-" + std::to_string(++contatore_pc);
    pc.email = email;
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

  PcRegistrato* autenticato_(const httplib::Request& richiesta) {
    if (!richiesta.has_header("Authorization")) {
      return nullptr;
    }
    const std::string valore = richiesta.get_header_value("Authorization");
    constexpr std::string_view prefisso = "Bearer ";
    if (!valore.starts_with(prefisso) || valore.size() == prefisso.size()) {
      return nullptr;
    }
    return pc_del_token_(std::string_view(valore).substr(prefisso.size()));
  }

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
      const std::string casuale = casuale_esadecimale(LUNGHEZZA_CODICE);
      std::string codice;
      for (std::size_t i = 0; i + 1 < casuale.size(); i += 2) {
        const int byte = cifra_esadecimale(casuale[i]) * 16 + cifra_esadecimale(casuale[i + 1]);
        codice.push_back(ALFABETO_CODICE[byte % 32]);
      }
      const bool usato =
          std::any_of(collegamenti.begin(), collegamenti.end(),
                      [&](const RichiestaCollegamento& r) { return r.codice == codice; });
      if (codice.size() == LUNGHEZZA_CODICE && !usato) {
        return codice;
      }
    }
  }

  // ---- the normal answers, all under m ----

  Uscita collegamento_(const httplib::Request& richiesta) {
    const json corpo = json::parse(richiesta.body, nullptr, false);
    if (!corpo.is_object()) {
      return errore(400, "il corpo deve essere un oggetto JSON");
    }
    auto nome = membro_testo(corpo, "nome");
    auto sistema = membro_testo(corpo, "sistema");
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
    const ojson risposta{
        {"codice", r.codice}, {"segreto", r.segreto}, {"indirizzo", base + "/collega/" + r.chiave}};
    collegamenti.push_back(std::move(r));
    return {200, risposta.dump(), JSON, {}};
  }

  Uscita stato_collegamento_(const httplib::Request& richiesta) {
    const json corpo = json::parse(richiesta.body, nullptr, false);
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
    if (!it->confermata && Orologio::now() >= it->scadenza) {
      collegamenti.erase(it);
      return errore(404, "richiesta scaduta");
    }
    if (!it->confermata) {
      return {200, ojson{{"stato", "in attesa"}}.dump(), JSON, {}};
    }
    const PcRegistrato& pc = nuovo_pc_(it->email, it->nome, it->sistema);
    const ojson risposta{{"stato", "collegato"}, {"token", pc.token}};
    collegamenti.erase(it);
    return {200, risposta.dump(), JSON, {}};
  }

  Uscita pagina_collegamento_(const httplib::Request& richiesta, const std::string& chiave) {
    const auto it =
        std::find_if(collegamenti.begin(), collegamenti.end(), [&](const RichiestaCollegamento& r) {
          return r.chiave == chiave && (r.confermata || Orologio::now() < r.scadenza);
        });
    if (it == collegamenti.end()) {
      return {404, pagina_scaduta(), HTML, {}};
    }
    if (richiesta.method == "POST" && !it->confermata) {
      it->confermata = true;
      it->email = opzioni.email;
    }
    if (it->confermata) {
      return {200, pagina_confermata(it->codice, it->email), HTML, {}};
    }
    return {200, pagina_conferma(it->codice, opzioni.email), HTML, {}};
  }

  Uscita battito_(const httplib::Request& richiesta, PcRegistrato& pc) {
    const json corpo = json::parse(richiesta.body, nullptr, false);
    if (!corpo.is_object()) {
      return errore(400, "il corpo deve essere un oggetto JSON");
    }
    auto processore = membro_testo(corpo, "processore");
    auto sistema = membro_testo(corpo, "sistema");
    const auto ram = membro_naturale(corpo, "ramGb");
    const auto prodotti = corpo.find("prodotti");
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
    pc.prodotti = std::move(elenco);
    pc.ultimo_contatto = ora_utc();
    ++pc.battiti;
    return {204, {}, JSON, {}};
  }

  Uscita elenco_pc_(const PcRegistrato& chi) const {
    ojson elenco = ojson::array();
    for (const auto& pc : pcs) {
      if (pc.email == chi.email) {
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

  Uscita rispondi_(const httplib::Request& richiesta, const Instradamento& via) {
    if (std::find(via.metodi.begin(), via.metodi.end(), richiesta.method) == via.metodi.end()) {
      Uscita u = errore(405, "metodo non ammesso");
      std::string ammessi;
      for (const auto& metodo : via.metodi) ammessi += (ammessi.empty() ? "" : ", ") + metodo;
      u.intestazioni.emplace_back("Allow", ammessi);
      return u;
    }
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

  // ---- one request ----

  void gestisci(const httplib::Request& richiesta, httplib::Response& risposta) {
    std::string_view percorso = richiesta.target;
    percorso = percorso.substr(0, percorso.find('?'));
    constexpr std::string_view spostato = "/spostato/";
    const bool rinviato = percorso.starts_with(spostato);
    if (rinviato) {
      percorso.remove_prefix(spostato.size() - 1);
    }
    const auto via = instrada(percorso);
    if (!via) {
      scrivi(risposta, errore(404, "indirizzo sconosciuto"));
      return;
    }

    std::optional<Guasto> guasto;
    {
      std::lock_guard blocco(m);
      RichiestaRegistrata registrata{
          richiesta.method, richiesta.target, {}, richiesta.body, richiesta.remote_port};
      for (const auto& [nome, valore] : richiesta.headers) {
        registrata.intestazioni.emplace_back(nome, valore);
      }
      registro[via->rotta].push_back(std::move(registrata));
      const auto it = guasti.find(via->rotta);
      if (!rinviato && it != guasti.end()) {
        if (!it->second.volte || *it->second.volte > 0) {
          guasto = it->second;
        }
        if (it->second.volte && --*it->second.volte <= 0) {
          guasti.erase(it);
        }
      }
    }
    cv_richieste.notify_all();

    if (guasto && guasto->ritardo.count() > 0 && !aspetta(guasto->ritardo)) {
      scrivi(risposta, errore(503, "server in arresto"));
      return;
    }
    if (guasto && guasto->rinvio) {
      risposta.set_redirect(*guasto->rinvio, guasto->stato_rinvio);
      return;
    }
    if (guasto && guasto->byte_enormi) {
      invia_enorme(risposta, *guasto);
      return;
    }
    Uscita uscita;
    if (guasto && (guasto->stato || guasto->corpo)) {
      uscita = {
          guasto->stato.value_or(200), guasto->corpo.value_or(""), guasto->tipo_contenuto, {}};
    } else {
      std::lock_guard blocco(m);
      uscita = rispondi_(richiesta, *via);
    }
    if (guasto && guasto->invio != Guasto::Invio::intero) {
      invia_guasto(risposta, std::move(uscita), *guasto);
    } else {
      scrivi(risposta, uscita);
    }
  }

  static void scrivi(httplib::Response& risposta, const Uscita& uscita) {
    risposta.status = uscita.stato;
    for (const auto& [nome, valore] : uscita.intestazioni) {
      risposta.set_header(nome, valore);
    }
    if (!uscita.corpo.empty()) {
      risposta.set_content(uscita.corpo, uscita.tipo);
    }
  }

  // The body stalled or broken off.
  void invia_guasto(httplib::Response& risposta, Uscita uscita, const Guasto& guasto) {
    if (uscita.corpo.empty()) {
      uscita.corpo = "{}";
      if (uscita.stato == 204) uscita.stato = 200;
    }
    risposta.status = uscita.stato;
    for (const auto& [nome, valore] : uscita.intestazioni) {
      risposta.set_header(nome, valore);
    }
    auto corpo = std::make_shared<const std::string>(std::move(uscita.corpo));
    const std::size_t parte = std::min(guasto.parte.value_or(corpo->size() / 2), corpo->size());
    auto prima_fatta = std::make_shared<bool>(false);
    if (guasto.invio == Guasto::Invio::fermo) {
      const auto attesa = guasto.attesa;
      risposta.set_content_provider(corpo->size(), uscita.tipo,
                                    [this, corpo, parte, attesa, prima_fatta](
                                        std::size_t inizio, std::size_t, httplib::DataSink& sink) {
                                      if (!*prima_fatta) {
                                        *prima_fatta = true;
                                        if (parte > 0 && !sink.write(corpo->data(), parte))
                                          return false;
                                        return aspetta(attesa);
                                      }
                                      return sink.write(corpo->data() + inizio,
                                                        corpo->size() - inizio);
                                    });
    } else {
      const std::size_t dichiarata = std::max(corpo->size(), parte + 1);
      risposta.set_content_provider(
          dichiarata, uscita.tipo,
          [corpo, parte, prima_fatta](std::size_t, std::size_t, httplib::DataSink& sink) {
            if (*prima_fatta) return false;  // closes the connection short of the length
            *prima_fatta = true;
            return parte == 0 || sink.write(corpo->data(), parte);
          });
    }
  }

  void invia_enorme(httplib::Response& risposta, const Guasto& guasto) {
    risposta.status = guasto.stato.value_or(200);
    auto blocco = std::make_shared<const std::string>(BLOCCO_ENORME, guasto.riempitivo);
    const auto totale = static_cast<std::size_t>(*guasto.byte_enormi);
    if (guasto.lunghezza_dichiarata) {
      risposta.set_content_provider(
          totale, guasto.tipo_contenuto,
          [this, blocco](std::size_t, std::size_t resto, httplib::DataSink& sink) {
            return !in_arresto() && sink.write(blocco->data(), std::min(resto, blocco->size()));
          });
    } else {
      risposta.set_chunked_content_provider(
          guasto.tipo_contenuto,
          [this, blocco, totale](std::size_t inizio, httplib::DataSink& sink) {
            if (in_arresto()) return false;
            if (inizio >= totale) {
              sink.done();
              return true;
            }
            return sink.write(blocco->data(), std::min(totale - inizio, blocco->size()));
          });
    }
  }
};

ServerSviluppo::ServerSviluppo(OpzioniServer opzioni)
    : io_(std::make_unique<Interno>(std::move(opzioni))) {}

ServerSviluppo::~ServerSviluppo() { ferma(); }

std::expected<std::string, Errore> ServerSviluppo::avvia() {
  Interno& s = *io_;
  {
    std::lock_guard blocco(s.m);
    if (s.avviato || s.fermando) {
      return std::unexpected("il server è già stato avviato");
    }
  }
  if (!s.firmatario.valido()) {
    return std::unexpected("la chiave di prova non si legge");
  }
  // Short limits keep a stop fast; no SO_REUSEPORT, so a busy port is an error.
  s.http.set_keep_alive_timeout(1);
  s.http.set_read_timeout(std::chrono::seconds(2));
  s.http.set_write_timeout(std::chrono::seconds(2));
  s.http.set_tcp_nodelay(true);
  s.http.set_socket_options([](socket_t presa) {
    int si = 1;
    setsockopt(presa, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  });
  const auto gestore = [&s](const httplib::Request& richiesta, httplib::Response& risposta) {
    s.gestisci(richiesta, risposta);
  };
  s.http.Get(".*", gestore);
  s.http.Post(".*", gestore);

  int porta = -1;
  if (s.opzioni.porta == 0) {
    porta = s.http.bind_to_any_port("127.0.0.1");
  } else if (s.http.bind_to_port("127.0.0.1", s.opzioni.porta)) {
    porta = s.opzioni.porta;
  }
  if (porta <= 0) {
    return std::unexpected("non riesco ad ascoltare su 127.0.0.1:" +
                           std::to_string(s.opzioni.porta));
  }
  std::string base = s.opzioni.indirizzo.empty() ? "http://127.0.0.1:" + std::to_string(porta)
                                                 : s.opzioni.indirizzo;
  while (base.ends_with('/')) base.pop_back();
  {
    std::lock_guard blocco(s.m);
    s.avviato = true;
    s.porta = porta;
    s.base = base;
  }
  s.ascolto = std::thread([&s] { s.http.listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!s.http.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return base;
}

void ServerSviluppo::ferma() {
  Interno& s = *io_;
  bool avviato = false;
  {
    std::lock_guard blocco(s.m);
    s.fermando = true;
    avviato = s.avviato;
  }
  s.cv_fermo.notify_all();
  s.cv_richieste.notify_all();
  if (avviato) {
    s.http.stop();
    if (s.ascolto.joinable()) {
      s.ascolto.join();
    }
  }
}

int ServerSviluppo::porta() const {
  std::lock_guard blocco(io_->m);
  return io_->porta;
}

std::string ServerSviluppo::base() const {
  std::lock_guard blocco(io_->m);
  return io_->base;
}

void ServerSviluppo::aggiungi_account(std::string_view email) {
  std::lock_guard blocco(io_->m);
  io_->aggiungi_account_(email);
}

PcCreato ServerSviluppo::aggiungi_pc(std::string_view email, PcSeme seme) {
  std::lock_guard blocco(io_->m);
  PcRegistrato& pc = io_->nuovo_pc_(email, std::move(seme.nome), std::move(seme.sistema));
  pc.ultimo_contatto = std::move(seme.ultimo_contatto);
  if (seme.id) pc.id = std::move(*seme.id);
  if (seme.token) pc.token = std::move(*seme.token);
  return {pc.id, pc.token};
}

std::optional<PcRegistrato> ServerSviluppo::pc_del_token(std::string_view token) const {
  std::lock_guard blocco(io_->m);
  const PcRegistrato* pc = io_->pc_del_token_(token);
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
  return conferma(codice, io_->opzioni.email);
}

bool ServerSviluppo::conferma(std::string_view codice, std::string_view email) {
  std::lock_guard blocco(io_->m);
  RichiestaCollegamento* r = io_->in_attesa_del_codice_(codice);
  if (r == nullptr) {
    return false;
  }
  io_->aggiungi_account_(email);
  r->confermata = true;
  r->email = email;
  return true;
}

std::optional<std::string> ServerSviluppo::ultimo_codice() const {
  std::lock_guard blocco(io_->m);
  const auto adesso = Orologio::now();
  for (auto it = io_->collegamenti.rbegin(); it != io_->collegamenti.rend(); ++it) {
    if (!it->confermata && adesso < it->scadenza) {
      return it->codice;
    }
  }
  return std::nullopt;
}

RilascioPubblicato ServerSviluppo::pubblica_rilascio(std::string_view slug,
                                                     std::string_view versione, std::string byte) {
  std::string nome = std::string(slug) + "-" + std::string(versione) + "-setup.exe";
  RilascioPubblicato r{std::string(slug),
                       std::string(versione),
                       base() + "/rilasci/" + codifica_percento(nome),
                       sha256_esadecimale(byte),
                       {}};
  r.firma = io_->firmatario.firma(r.slug + "|" + r.versione + "|" + r.sha256);
  std::lock_guard blocco(io_->m);
  io_->file[nome] = std::move(byte);
  io_->elenco_rilasci.push_back(r);
  return r;
}

void ServerSviluppo::imposta_rilasci(std::vector<RilascioPubblicato> elenco) {
  std::lock_guard blocco(io_->m);
  io_->elenco_rilasci = std::move(elenco);
}

std::vector<RilascioPubblicato> ServerSviluppo::rilasci() const {
  std::lock_guard blocco(io_->m);
  return io_->elenco_rilasci;
}

void ServerSviluppo::metti_file(std::string_view nome, std::string byte) {
  std::lock_guard blocco(io_->m);
  io_->file[std::string(nome)] = std::move(byte);
}

std::string ServerSviluppo::firma(std::string_view messaggio) const {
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
  io_->cv_richieste.wait_for(blocco, limite, [&] { return bastano() || io_->fermando; });
  return bastano();
}

void ServerSviluppo::dimentica_richieste() {
  std::lock_guard blocco(io_->m);
  io_->registro.clear();
}

void ServerSviluppo::guasta(Rotta rotta, Guasto guasto) {
  std::lock_guard blocco(io_->m);
  io_->guasti.insert_or_assign(rotta, std::move(guasto));
}

void ServerSviluppo::ripara(Rotta rotta) {
  std::lock_guard blocco(io_->m);
  io_->guasti.erase(rotta);
}

void ServerSviluppo::ripara_tutto() {
  std::lock_guard blocco(io_->m);
  io_->guasti.clear();
}

}  // namespace qoz::finti
