/*
 * Fetches the release list from the service, checks it and decides which release is newer than an
 * installed version. An answer body passes through elenco_da_testo, which calls rilascio_da_json
 * on each element, so one bad entry rejects the list. Versions are compared as lists of numbers
 * rather than as text. The worker function stores a complete list in the shared application state
 * and then announces the change.
 */
#include "agente/rilasci.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "agente/applicazione.h"
#include "agente/json.h"
#include "agente/servizio.h"

namespace qoz {
namespace {

// The fields of a Rilascio in their order, which is also the array form's.
constexpr std::array<std::string_view, 5> CHIAVI_RILASCIO = {"slug", "versione", "indirizzo",
                                                             "sha256", "firma"};

std::optional<Rilascio> rilascio_da_json(const json_rigido::Valore& v) {
  const auto campi =
      json_rigido::campi_record(v, CHIAVI_RILASCIO, json_rigido::Posizioni::esattamente);
  if (!campi) return std::nullopt;
  Rilascio r;
  // The order must match CHIAVI_RILASCIO, since both are walked with the same index; a swap would
  // put a text in the wrong field without any error.
  std::string* const destinazioni[] = {&r.slug, &r.versione, &r.indirizzo, &r.sha256, &r.firma};
  for (std::size_t i = 0; i < CHIAVI_RILASCIO.size(); ++i) {
    // A key missing from the object form arrives as nullptr, which leggi_stringa reports as an
    // error, so all five texts are required.
    auto testo = json_rigido::leggi_stringa((*campi)[i]);
    if (!testo) return std::nullopt;
    *destinazioni[i] = std::move(*testo);
  }
  return r;
}

// A plain unsigned decimal with at most one leading "+", within 64 bits; else 0.
std::uint64_t numero_versione(std::string_view pezzo) {
  if (pezzo.starts_with('+')) pezzo.remove_prefix(1);
  if (pezzo.empty()) return 0;
  // from_chars would accept neither sign here, so "++1" and "+-1" stay 0.
  std::uint64_t n = 0;
  const auto [fine, errore] = std::from_chars(pezzo.data(), pezzo.data() + pezzo.size(), n);
  // from_chars stops at the first non-digit, so the end check is what turns "3b" into 0 instead of
  // 3. A number past 64 bits also gives 0.
  if (errore != std::errc{} || fine != pezzo.data() + pezzo.size()) return 0;
  return n;
}

}  // namespace

std::optional<std::vector<Rilascio>> rilasci_da_testo(std::string_view testo) {
  return json_rigido::elenco_da_testo(testo, rilascio_da_json);
}

std::optional<std::vector<Rilascio>> elenco_rilasci(const Applicazione& app,
                                                    std::string_view token) {
  auto client = client_http(*app.porte().http);
  if (!client) return std::nullopt;
  const Risposta risposta = richiesta_get(**client, app.sistema(), "/api/v1/rilasci", token);
  if (!risposta_riuscita(risposta.get())) return std::nullopt;
  const auto corpo = leggi_corpo_servizio(*risposta);
  if (!corpo) return std::nullopt;
  return rilasci_da_testo(*corpo);
}

NumeriVersione numeri_versione(std::string_view versione) {
  NumeriVersione numeri;
  for (;;) {
    const std::size_t punto = versione.find('.');
    // At the last piece `punto` is npos and substr takes the rest. "1.3-beta" gives {1, 0}, "1..2"
    // gives {1, 0, 2} and an empty text gives {0}.
    numeri.push_back(numero_versione(versione.substr(0, punto)));
    if (punto == std::string_view::npos) return numeri;
    versione.remove_prefix(punto + 1);
  }
}

bool versione_piu_nuova(std::string_view rilascio, std::string_view installata) {
  const NumeriVersione a = numeri_versione(rilascio);
  const NumeriVersione b = numeri_versione(installata);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The shorter version is padded with zeros, so "1.2" equals "1.2.0". Numbers decide, not text:
    // "1.10" is newer than "1.9" because 10 > 9.
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::optional<Rilascio> primo_rilascio_nuovo(const std::vector<Rilascio>& rilasci,
                                             std::string_view slug, std::string_view installata) {
  // List order decides, not the highest version: with 1.0 installed and entries 1.1 then 1.2, the
  // result is 1.1.
  for (const Rilascio& r : rilasci) {
    if (r.slug == slug && versione_piu_nuova(r.versione, installata)) return r;
  }
  return std::nullopt;
}

void aggiorna_elenco_rilasci(const Applicazione& app) {
  std::optional<std::vector<Rilascio>> elenco;
  {
    // The inner block ends the token's life before the list is stored and the event is sent.
    const std::optional<std::string> token = leggi_token(app.sistema());
    if (!token) return;
    elenco = elenco_rilasci(app, *token);
  }
  if (!elenco) return;
  *app.app().rilasci.blocca() = std::move(*elenco);
  // The lock taken by the previous statement ended with it, so a listener may lock the list again
  // without deadlock.
  app.shell().emetti(EVENTO_AGGIORNATO);
}

}  // namespace qoz
