/*
 * Carries the agent's HTTP exchanges with the service: base address, client settings, authorised
 * requests, capped body reading and the sorting of outcomes into problems. A caller creates a
 * client with client_http, sends through richiesta_get or richiesta_post, checks the status and
 * only then reads the body. A null answer means that nothing came back or that the request could
 * not be built, and the status check accepts it. The same base address also limits what may be
 * opened in the browser. Nothing is cached, so the environment variables are read again at each
 * use.
 */
#include "agente/servizio.h"

#include <utility>

#include "agente/json.h"
#include "versione.h"

namespace qoz {

namespace {

using piattaforma::RichiestaHttp;

// The request to base + percorso with the bearer header; nullopt when the token cannot be sent.
std::optional<RichiestaHttp> prepara(const piattaforma::Sistema& sistema, std::string metodo,
                                     std::string_view percorso,
                                     std::optional<std::string_view> token) {
  RichiestaHttp richiesta;
  richiesta.metodo = std::move(metodo);
  richiesta.indirizzo = indirizzo_base(sistema);
  richiesta.indirizzo += percorso;
  if (token) {
    // Checked before the header is built, so a token that can't be carried stops the whole request
    // instead of sending it without authorisation.
    if (!token_inviabile(*token)) return std::nullopt;
    std::string valore = "Bearer ";
    valore += *token;
    richiesta.intestazioni.emplace_back("Authorization", std::move(valore));
  }
  return richiesta;
}

// An absolute http:// or https:// address with a host, free of white space and control
// characters: nothing else may reach the browser opener, which would take a local path or
// another scheme as well.
bool indirizzo_web(std::string_view indirizzo) {
  std::string_view resto;
  for (const std::string_view schema : {"http://", "https://"}) {
    if (indirizzo.size() < schema.size()) continue;
    bool uguale = true;
    for (std::size_t i = 0; i < schema.size(); ++i) {
      char c = indirizzo[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      uguale = uguale && c == schema[i];
    }
    if (uguale) resto = indirizzo.substr(schema.size());
  }
  // Position 0 means that the host is empty, as when a third slash directly follows the scheme; a
  // bare scheme leaves `resto` empty. Both are refused.
  const std::size_t fine_host = resto.find_first_of("/?#");
  if (resto.empty() || fine_host == 0) return false;
  for (const char c : indirizzo) {
    // As a signed char, a byte of 0x80 or more would be negative and fail the test below;
    // unsigned, non-ASCII bytes pass.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string indirizzo_base(const piattaforma::Sistema& sistema) {
  // The default applies only when the variable is absent: one set to an empty text gives an empty
  // base. Trailing slashes go because the request paths begin with "/", which would otherwise be
  // doubled.
  std::string base = sistema.variabile("QOZ_URL").value_or(std::string(INDIRIZZO_PREDEFINITO));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string user_agent() { return "QOZ-Account/" + std::string(VERSIONE); }

piattaforma::ImpostazioniHttp impostazioni_client_http() {
  piattaforma::ImpostazioniHttp impostazioni;
  impostazioni.limite_connessione = LIMITE_CONNESSIONE;
  impostazioni.limite_testa = LIMITE_TESTA;
  impostazioni.limite_corpo = LIMITE_CORPO;
  impostazioni.limite_lettura = std::chrono::milliseconds{0};
  impostazioni.user_agent = user_agent();
  return impostazioni;
}

std::expected<std::unique_ptr<piattaforma::ClienteHttp>, Errore> client_http(
    piattaforma::FabbricaHttp& fabbrica) {
  auto client = fabbrica.crea(impostazioni_client_http());
  // Covers both an error and a success holding a null pointer, so callers may dereference the
  // client once the expected has a value. The factory's own error is replaced by this fixed text.
  if (!client || !*client) return std::unexpected(std::string("client http"));
  return std::move(*client);
}

bool token_inviabile(std::string_view token) {
  for (char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses the control characters except tab; a carriage return or line feed would end the
    // header line early. An empty token passes.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

Risposta richiesta_get(piattaforma::ClienteHttp& client, const piattaforma::Sistema& sistema,
                       std::string_view percorso, std::optional<std::string_view> token) {
  auto richiesta = prepara(sistema, "GET", percorso, token);
  if (!richiesta) return nullptr;
  return client.invia(*richiesta);
}

Risposta richiesta_post(piattaforma::ClienteHttp& client, const piattaforma::Sistema& sistema,
                        std::string_view percorso, std::optional<std::string_view> token,
                        const nlohmann::json& corpo) {
  auto richiesta = prepara(sistema, "POST", percorso, token);
  if (!richiesta) return nullptr;
  // The body is serialised only after prepara succeeds; compatto doesn't throw, so ill-formed text
  // in `corpo` can't break the request.
  richiesta->corpo = json_rigido::compatto(corpo);
  richiesta->intestazioni.emplace_back("Content-Type", "application/json");
  return client.invia(*richiesta);
}

std::optional<std::string> leggi_corpo_servizio(piattaforma::RispostaHttp& risposta) {
  // One byte past the cap tells a body of exactly the cap from a longer one.
  auto corpo = risposta.leggi_corpo(LIMITE_BYTE_RISPOSTA + 1);
  if (!corpo || corpo->size() > LIMITE_BYTE_RISPOSTA) return std::nullopt;
  return std::move(*corpo);
}

bool risposta_riuscita(const piattaforma::RispostaHttp* risposta) {
  return risposta != nullptr && risposta->stato() >= 200 && risposta->stato() <= 299;
}

std::optional<Problema> problema_da_esito(const piattaforma::Porte& porte,
                                          const piattaforma::RispostaHttp* risposta,
                                          bool corpo_letto) {
  // Without an answer the probe decides whom to blame: a reachable internet points at the server,
  // otherwise at the connection. A request refused for its token also gives a null answer, and so
  // would be classed here.
  if (risposta == nullptr) {
    return internet_raggiungibile(porte) ? Problema::server : Problema::connessione;
  }
  if (risposta_riuscita(risposta)) {
    // A 2xx status is a success only if the caller could read the body; an unreadable one counts
    // as a server problem.
    if (corpo_letto) return std::nullopt;
    return Problema::server;
  }
  // Only 401 points at the account; other statuses outside 2xx, such as 403 or 500, count as
  // server problems.
  if (risposta->stato() == 401) return Problema::account;
  return Problema::server;
}

bool internet_raggiungibile(const piattaforma::Porte& porte,
                            std::span<const DestinazioneSonda> destinazioni) {
  if (porte.sistema != nullptr) {
    // When set, the variable settles the answer without any probe, and only the exact text "si"
    // means reachable: "SI" or an empty value gives false.
    if (auto valore = porte.sistema->variabile("QOZ_INTERNET")) return *valore == "si";
  }
  if (porte.rete == nullptr) return false;
  for (const DestinazioneSonda& d : destinazioni) {
    // The first destination that connects ends the search. A failed probe moves on to the next,
    // and an empty list gives false.
    if (porte.rete->sonda(d.host, d.porta, LIMITE_SONDA) == piattaforma::EsitoSonda::connesso) {
      return true;
    }
  }
  return false;
}

void apri_nel_browser(piattaforma::Sistema& sistema, std::string_view indirizzo) {
  const std::string base = indirizzo_base(sistema);
  // The character after the base must be "/", since a prefix test alone would accept a longer host
  // name that merely begins with the base.
  const bool sotto_base =
      indirizzo == base || (indirizzo.size() > base.size() && indirizzo.starts_with(base) &&
                            indirizzo[base.size()] == '/');
  // Both tests are needed: the base may come from the environment and need not be a web address
  // itself.
  if (!sotto_base || !indirizzo_web(indirizzo)) return;
  // The variable's presence is enough, whatever its value, to keep the browser closed.
  if (sistema.variabile("QOZ_SENZA_BROWSER")) return;
  (void)sistema.apri_indirizzo(std::string(indirizzo));
}

}  // namespace qoz
