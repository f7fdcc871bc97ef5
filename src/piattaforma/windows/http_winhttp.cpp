/*
 * Sends GET and POST requests through WinHTTP, blocking the calling thread.
 * FabbricaHttpWinHttp::crea() opens a session, the client's invia() checks the request, sends it
 * and waits for the response head, and the answer it returns reads the body on demand through
 * leggi_corpo(). Client and answers share ownership of the session, while each answer alone owns
 * its connection and request handles. A request that is refused or fails gives a null pointer with
 * no reason; creating a client and reading a body report an Errore instead.
 */
#include "piattaforma/windows/http_winhttp.h"

#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace {

using Tempo = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ChiudiInternet {
  void operator()(void* h) const noexcept { WinHttpCloseHandle(h); }
};
using Maniglia = std::unique_ptr<void, ChiudiInternet>;
// The session is shared by the client and every answer it gave, which may outlive it.
using Sessione = std::shared_ptr<void>;

// The characters HTTP allows in a header name; a space or a colon is refused.
bool carattere_nome(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool nome_inviabile(std::string_view nome) {
  // all_of is true for an empty range, hence the separate test for an empty name.
  return !nome.empty() && std::all_of(nome.begin(), nome.end(), carattere_nome);
}

// No control character but tab, no DEL: CR, LF and NUL can never reach the wire.
bool valore_inviabile(std::string_view valore) {
  return std::none_of(valore.begin(), valore.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// Header bytes one for one: WinHTTP writes each wide character of a header as one byte.
std::wstring byte_larghi(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  // Through unsigned char, so a byte such as 0xE9 becomes 0x00E9 and is not sign-extended.
  for (const char c : s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

// A time-out for WinHTTP: -1 waits without end.
int ms(milliseconds d) {
  // Zero or a negative limit means no limit. Callers with a deadline must therefore catch an
  // exhausted one before converting it.
  if (d.count() <= 0) return -1;
  return static_cast<int>(std::min<long long>(d.count(), 0x7FFFFFFF));
}

class RispostaWinHttp final : public RispostaHttp {
 public:
  RispostaWinHttp(Sessione sessione, Maniglia connessione, Maniglia richiesta,
                  const ImpostazioniHttp& imp, int stato)
      : sessione_(std::move(sessione)),
        connessione_(std::move(connessione)),
        richiesta_(std::move(richiesta)),
        imp_(imp),
        stato_(stato) {}
  ~RispostaWinHttp() override {
    // The request first, then its connection, then the session.
    richiesta_.reset();
    connessione_.reset();
  }

  int stato() const override { return stato_; }

  // Reads until the body ends or `limite` bytes are held. Stopping at the limit is not an error
  // and is not signalled, so a result of exactly that size may be cut short. On an error the bytes
  // already read are dropped.
  std::expected<std::string, Errore> leggi_corpo(std::size_t limite) override {
    const auto inizio = Tempo::now();
    std::string corpo;
    while (corpo.size() < limite) {
      milliseconds attesa = imp_.limite_lettura;
      if (imp_.limite_corpo.count() > 0) {
        const auto resto =
            imp_.limite_corpo - std::chrono::duration_cast<milliseconds>(Tempo::now() - inizio);
        // Must return here: passed on to ms(), a remainder of zero would turn into an endless
        // wait.
        if (resto.count() <= 0) return std::unexpected(Errore("tempo scaduto"));
        // The shorter of the two limits wins. With 30 s for the body, 28 s of them spent, and 5 s
        // per read, this round waits at most 2 s.
        if (attesa.count() <= 0 || resto < attesa) attesa = resto;
      }
      const int t = ms(attesa);
      if (!WinHttpSetTimeouts(richiesta_.get(), t, t, t, t)) {
        return std::unexpected(testo_ultimo_errore());
      }
      DWORD disponibili = 0;
      if (!WinHttpQueryDataAvailable(richiesta_.get(), &disponibili)) {
        return std::unexpected(testo_ultimo_errore());
      }
      // No bytes available after a successful query means the end of the body.
      if (disponibili == 0) break;
      // Bounded by what has arrived, by the room left under the limit and by 1 MiB, so the buffer
      // grows with the data received and not with the limit.
      const std::size_t pezzo =
          std::min<std::size_t>({disponibili, limite - corpo.size(), std::size_t{1} << 20});
      const std::size_t prima = corpo.size();
      try {
        corpo.resize(prima + pezzo);
      } catch (const std::bad_alloc&) {
        return std::unexpected(Errore("memoria esaurita"));
      }
      DWORD letti = 0;
      if (!WinHttpReadData(richiesta_.get(), corpo.data() + prima, static_cast<DWORD>(pezzo),
                           &letti)) {
        return std::unexpected(testo_ultimo_errore());
      }
      // A read may deliver less than asked; the unused tail is cut off before the next round
      // appends.
      corpo.resize(prima + letti);
      if (letti == 0) break;
    }
    return corpo;
  }

 private:
  // Members are destroyed in reverse order, so the session, declared first, is let go last, after
  // the handles opened from it.
  Sessione sessione_;
  Maniglia connessione_;
  Maniglia richiesta_;
  // A copy, since the answer may outlive the client it came from.
  const ImpostazioniHttp imp_;
  int stato_;
};

class ClienteWinHttp final : public ClienteHttp {
 public:
  ClienteWinHttp(Sessione sessione, const ImpostazioniHttp& imp)
      : sessione_(std::move(sessione)), imp_(imp) {}

  // Returns once the head has arrived. An HTTP error status such as 404 is still an answer, not a
  // null pointer.
  std::unique_ptr<RispostaHttp> invia(const RichiestaHttp& r) override {
    const bool post = r.metodo == "POST";
    if (!post && r.metodo != "GET") return nullptr;
    // A GET is refused if a body is set at all, even an empty one.
    if (!post && r.corpo) return nullptr;
    // WinHTTP takes the body length as a DWORD.
    if (r.corpo && r.corpo->size() > MAXDWORD) return nullptr;
    std::wstring intestazioni;
    for (const auto& [nome, valore] : r.intestazioni) {
      if (!nome_inviabile(nome) || !valore_inviabile(valore)) return nullptr;
      // One line per header, "Nome: valore" and CRLF; an empty value leaves no space after the
      // colon.
      intestazioni +=
          byte_larghi(nome) + L":" + (valore.empty() ? L"" : L" ") + byte_larghi(valore) + L"\r\n";
    }
    // The host and path are later passed as NUL-terminated strings, which an embedded NUL would
    // cut short.
    if (r.indirizzo.find('\0') != std::string::npos) return nullptr;
    auto indirizzo = largo(r.indirizzo);
    if (!indirizzo) return nullptr;

    URL_COMPONENTS parti{};
    parti.dwStructSize = sizeof parti;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given string. The
    // parts are not NUL-terminated and live only as long as `indirizzo`, so they are copied below.
    parti.dwSchemeLength = static_cast<DWORD>(-1);
    parti.dwHostNameLength = static_cast<DWORD>(-1);
    parti.dwUrlPathLength = static_cast<DWORD>(-1);
    parti.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(indirizzo->c_str(), static_cast<DWORD>(indirizzo->size()), 0, &parti)) {
      return nullptr;
    }
    if (parti.nScheme != INTERNET_SCHEME_HTTP && parti.nScheme != INTERNET_SCHEME_HTTPS) {
      return nullptr;
    }
    if (parti.dwHostNameLength == 0) return nullptr;
    const std::wstring host(parti.lpszHostName, parti.dwHostNameLength);
    std::wstring percorso(parti.lpszUrlPath, parti.dwUrlPathLength);
    // The query string is in the extra info: "/a" and "?b=1" join to "/a?b=1".
    percorso.append(parti.lpszExtraInfo, parti.dwExtraInfoLength);
    if (percorso.empty()) percorso = L"/";

    Maniglia connessione(WinHttpConnect(sessione_.get(), host.c_str(), parti.nPort, 0));
    if (!connessione) return nullptr;
    const std::wstring metodo = post ? L"POST" : L"GET";
    Maniglia richiesta(
        WinHttpOpenRequest(connessione.get(), metodo.c_str(), percorso.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parti.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!richiesta) return nullptr;
    const int connetti = ms(imp_.limite_connessione);
    const int testa = ms(imp_.limite_testa);
    // The connection limit applies to name resolution and to connecting separately, and the head's
    // limit to sending and to receiving separately.
    if (!WinHttpSetTimeouts(richiesta.get(), connetti, connetti, testa, testa)) return nullptr;
    // Waiting for the head has a time-out of its own.
    DWORD attesa_testa = static_cast<DWORD>(testa);
    WinHttpSetOption(richiesta.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &attesa_testa,
                     sizeof attesa_testa);
    if (imp_.max_redirezioni <= 0) {
      // With redirects off, WinHTTP hands back the 3xx itself, and the status test further down
      // decides on it.
      DWORD mai = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      WinHttpSetOption(richiesta.get(), WINHTTP_OPTION_REDIRECT_POLICY, &mai, sizeof mai);
    } else {
      DWORD massimo = static_cast<DWORD>(imp_.max_redirezioni);
      WinHttpSetOption(richiesta.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &massimo,
                       sizeof massimo);
    }
    if (!intestazioni.empty() &&
        !WinHttpAddRequestHeaders(richiesta.get(), intestazioni.c_str(),
                                  static_cast<DWORD>(intestazioni.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return nullptr;
    }
    // This copy must live until WinHttpReceiveResponse has returned, because WinHTTP may read the
    // body again, for instance to resend it.
    const std::string corpo = r.corpo.value_or(std::string());
    auto* dati = corpo.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(corpo.data());
    const auto lunghezza = static_cast<DWORD>(corpo.size());
    if (!WinHttpSendRequest(richiesta.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, dati, lunghezza,
                            lunghezza, 0)) {
      return nullptr;
    }
    if (!WinHttpReceiveResponse(richiesta.get(), nullptr)) return nullptr;
    DWORD stato = 0;
    DWORD dimensione = sizeof stato;
    if (!WinHttpQueryHeaders(richiesta.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &stato, &dimensione,
                             WINHTTP_NO_HEADER_INDEX)) {
      return nullptr;
    }
    // With no redirect allowed, one that would be followed is too many.
    if (imp_.max_redirezioni <= 0 && stato >= 300 && stato < 400 && ha_location(richiesta.get())) {
      return nullptr;
    }
    // The handles move into the answer, which from here on closes them; on the earlier returns the
    // local owners do it.
    return std::make_unique<RispostaWinHttp>(sessione_, std::move(connessione),
                                             std::move(richiesta), imp_, static_cast<int>(stato));
  }

 private:
  // Asks for the size only: the call fails with ERROR_INSUFFICIENT_BUFFER when the header exists.
  // The size is in bytes and counts the terminator, so an empty Location counts as none, and a 304
  // without one is returned normally.
  static bool ha_location(HINTERNET richiesta) {
    DWORD dimensione = 0;
    WinHttpQueryHeaders(richiesta, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &dimensione, WINHTTP_NO_HEADER_INDEX);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER && dimensione > sizeof(wchar_t);
  }

  Sessione sessione_;
  const ImpostazioniHttp imp_;
};

}  // namespace

std::expected<std::unique_ptr<ClienteHttp>, Errore> FabbricaHttpWinHttp::crea(
    const ImpostazioniHttp& impostazioni) {
  std::optional<std::wstring> agente;
  if (impostazioni.user_agent) {
    agente = largo(*impostazioni.user_agent);
    // A line break in the agent would start a new header line.
    if (!agente || agente->find_first_of(L"\r\n") != std::wstring::npos) {
      return std::unexpected(Errore("User-Agent non valido"));
    }
  }
  // Points into `agente`, which must stay in place for both attempts to open a session.
  const wchar_t* nome = agente ? agente->c_str() : nullptr;
  // The system's proxy settings (Windows 8.1 and later), else the default ones.
  HINTERNET s = WinHttpOpen(nome, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (s == nullptr) {
    s = WinHttpOpen(nome, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (s == nullptr) return std::unexpected(testo_ultimo_errore());
  Sessione sessione(s, ChiudiInternet{});
  return std::make_unique<ClienteWinHttp>(std::move(sessione), impostazioni);
}

}  // namespace qoz::piattaforma::os_windows
