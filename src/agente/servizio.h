// Account-server conventions: the base address, the general HTTP client, requests with the
// bearer token and a JSON body, the outcome rule, the reachability probe and the opening of
// the server's pages in the browser.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agente/archivio.h"
#include "piattaforma/porte.h"

namespace qoz {

// The account server's own HTTPS base address.
inline constexpr std::string_view INDIRIZZO_PREDEFINITO = "https://account.qoz.example";

// Limits of the general client: connecting, waiting for the head of the answer after sending,
// and reading one answer's whole body.
inline constexpr std::chrono::seconds LIMITE_CONNESSIONE{10};
inline constexpr std::chrono::seconds LIMITE_TESTA{25};
inline constexpr std::chrono::seconds LIMITE_CORPO{25};

// The reachability probe: two well-known endpoints, tried in turn, each with this limit.
struct DestinazioneSonda {
  std::string_view host;
  std::uint16_t porta;
};
inline constexpr std::array<DestinazioneSonda, 2> DESTINAZIONI_SONDA{{
    {"www.google.com", 443},
    {"www.cloudflare.com", 443},
}};
inline constexpr std::chrono::seconds LIMITE_SONDA{5};

// QOZ_URL when set to valid UTF-8, else INDIRIZZO_PREDEFINITO; every trailing "/" removed.
std::string indirizzo_base(const piattaforma::Sistema& sistema);

// "QOZ-Account/<version>".
std::string user_agent();
// The settings of the general client.
piattaforma::ImpostazioniHttp impostazioni_client_http();
// A new general client for one operation; the error is "client http".
std::expected<std::unique_ptr<piattaforma::ClienteHttp>, Errore> client_http(
    piattaforma::FabbricaHttp& fabbrica);

// The answer to a request; nullptr is no answer.
using Risposta = std::unique_ptr<piattaforma::RispostaHttp>;

// Whether a token can stand in a header value: no control character but tab, no DEL.
bool token_inviabile(std::string_view token);

// GET base address + percorso (which begins with "/"), with the bearer header when a token is
// given. A token that cannot be sent gives no answer without sending anything.
Risposta richiesta_get(piattaforma::ClienteHttp& client, const piattaforma::Sistema& sistema,
                       std::string_view percorso, std::optional<std::string_view> token);
// POST likewise, with `corpo` as compact JSON (object keys in byte order) and the header
// Content-Type "application/json".
Risposta richiesta_post(piattaforma::ClienteHttp& client, const piattaforma::Sistema& sistema,
                        std::string_view percorso, std::optional<std::string_view> token,
                        const nlohmann::json& corpo);

// The most bytes of an account-server answer that the agent reads; a longer body is a failed
// read. The installer download has its own limit.
inline constexpr std::size_t LIMITE_BYTE_RISPOSTA = 4 * 1024 * 1024;

// The whole body of an account-server answer, read within the client's body limit; nullopt on
// a broken read, a time-out, or a body longer than LIMITE_BYTE_RISPOSTA.
std::optional<std::string> leggi_corpo_servizio(piattaforma::RispostaHttp& risposta);

// Whether an answer came with a status from 200 to 299.
bool risposta_riuscita(const piattaforma::RispostaHttp* risposta);

// The outcome rule; nullopt is success. No answer (nullptr) runs the probe: reachable gives
// server, unreachable connessione. 2xx is success unless `corpo_letto` is false (a body the
// operation needed could not be read): server. 401 gives account; any other status server.
std::optional<Problema> problema_da_esito(const piattaforma::Porte& porte,
                                          const piattaforma::RispostaHttp* risposta,
                                          bool corpo_letto = true);

// QOZ_INTERNET set (valid UTF-8): true exactly for "si", with no connection. Otherwise the
// endpoints in turn, the first address of each only; true at the first that connects.
bool internet_raggiungibile(const piattaforma::Porte& porte,
                            std::span<const DestinazioneSonda> destinazioni = DESTINAZIONI_SONDA);

// Opens the address in the browser when it is an absolute http:// or https:// address with a
// host (no white space, no control character) and equals the base address or begins with it
// followed by "/" (byte for byte), unless QOZ_SENZA_BROWSER is set. Failures are ignored.
void apri_nel_browser(piattaforma::Sistema& sistema, std::string_view indirizzo);

}  // namespace qoz
