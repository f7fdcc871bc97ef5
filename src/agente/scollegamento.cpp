/*
 * Unlinks this PC or another one of the account and lists the account's PCs. The three request
 * functions share one pattern: read the stored token, make a fresh client, send the request and
 * judge the answer by its status. Unlinking this PC goes on to clear the local token and state,
 * then refreshes what the user sees. The two account functions change nothing locally.
 */
#include "agente/scollegamento.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "agente/json.h"
#include "agente/servizio.h"
#include "agente/tray.h"

namespace qoz {

namespace {

using Client = std::unique_ptr<piattaforma::ClienteHttp>;

std::optional<Client> nuovo_client(const Applicazione& app) {
  // A missing HTTP port and a failed client creation look the same to callers; a returned client
  // is never null, because client_http refuses a null one.
  if (app.porte().http == nullptr) return std::nullopt;
  auto client = client_http(*app.porte().http);
  if (!client) return std::nullopt;
  return std::move(*client);
}

std::optional<AltroPc> altro_pc(const json_rigido::Valore& v) {
  static constexpr std::array<std::string_view, 5> chiavi = {"id", "nome", "sistema",
                                                             "ultimoContatto", "questo"};
  // The positions used below follow the order of `chiavi`, which is also the order of the array
  // form.
  const auto campi = json_rigido::campi_record(v, chiavi, json_rigido::Posizioni::esattamente);
  if (!campi) return std::nullopt;
  auto id = json_rigido::leggi_stringa((*campi)[0]);
  auto nome = json_rigido::leggi_stringa((*campi)[1]);
  auto sistema = json_rigido::leggi_stringa_opzionale((*campi)[2]);
  auto ultimo = json_rigido::leggi_stringa_opzionale((*campi)[3]);
  auto questo = json_rigido::leggi_booleano((*campi)[4]);
  // For `sistema` and `ultimo` this tests the outer expected only: a missing or null field is a
  // successful read holding nullopt and does not reject the PC.
  if (!id || !nome || !sistema || !ultimo || !questo) return std::nullopt;
  return AltroPc{std::move(*id), std::move(*nome), std::move(*sistema), std::move(*ultimo),
                 *questo};
}

}  // namespace

void scollega_questo_pc(const Applicazione& app) {
  if (const auto token = leggi_token(app.sistema())) {
    auto client = nuovo_client(app);
    if (!client) return;
    // Unlinking is local first of all: whatever the server answers, this PC forgets its token.
    (void)richiesta_post(**client, app.sistema(), "/api/v1/scollega", *token,
                         nlohmann::json::object());
  }
  // Comes after the request, which needs the token for its bearer header.
  rimuovi_token(app.sistema());
  modifica_stato(app.sistema(), [](Stato& s) {
    // The setting is saved before the whole state is overwritten, then put back; any field later
    // added to Stato is reset here unless it is carried over the same way.
    const bool avvio = s.avvioAutomatico;
    s = Stato{};
    s.avvioAutomatico = avvio;
  });
  // Tray and event come last, so that whatever reads the state in response finds the reset one.
  aggiorna_tray(app);
  app.shell().emetti(EVENTO_AGGIORNATO);
}

std::vector<AltroPc> richiesta_elenco_pc(const Applicazione& app) {
  const auto token = leggi_token(app.sistema());
  if (!token) return {};
  auto client = nuovo_client(app);
  if (!client) return {};
  Risposta risposta = richiesta_get(**client, app.sistema(), "/api/v1/pc", *token);
  if (!risposta_riuscita(risposta.get())) return {};
  const auto corpo = leggi_corpo_servizio(*risposta);
  if (!corpo) return {};
  // A malformed body gives an empty list too, so callers can't tell a failure from an account
  // without PCs.
  return elenco_pc_da_testo(*corpo).value_or(std::vector<AltroPc>{});
}

bool richiesta_scollega_altro_pc(const Applicazione& app, std::string_view id) {
  const auto token = leggi_token(app.sistema());
  if (!token) return false;
  auto client = nuovo_client(app);
  if (!client) return false;
  // The id is encoded because a "/" or "?" in it would otherwise change which path is requested.
  const std::string percorso = "/api/v1/pc/" + segmento_percorso(id) + "/scollega";
  Risposta risposta =
      richiesta_post(**client, app.sistema(), percorso, *token, nlohmann::json::object());
  return risposta_riuscita(risposta.get());
}

std::optional<std::vector<AltroPc>> elenco_pc_da_testo(std::string_view testo) {
  return json_rigido::elenco_da_testo(testo, altro_pc);
}

std::string segmento_percorso(std::string_view id) {
  static constexpr char kEsa[] = "0123456789ABCDEF";
  std::string fuori;
  for (const char c : id) {
    // char may be signed; without this conversion a byte of 0x80 or more could give a negative
    // index into kEsa.
    const auto b = static_cast<unsigned char>(c);
    const bool libero = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (libero) {
      fuori += c;
    } else {
      fuori += '%';
      // High half first, then low: "/" is 0x2F and becomes "%2F", and a two-byte letter such as
      // "è" becomes "%C3%A8".
      fuori += kEsa[b >> 4];
      fuori += kEsa[b & 0x0F];
    }
  }
  return fuori;
}

}  // namespace qoz
