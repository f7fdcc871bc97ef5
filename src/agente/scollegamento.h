// Unlinking this PC, and the account's PCs: listing them and unlinking another one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qoz {

class Applicazione;

// One PC of the account, as the server lists it.
struct AltroPc {
  std::string id;
  std::string nome;
  std::optional<std::string> sistema;
  std::optional<std::string> ultimoContatto;  // passed on as the server gives it
  bool questo = false;

  bool operator==(const AltroPc&) const = default;
};

// The body of the worker of "scollega": tells the server when linked (the outcome is
// disregarded), removes token.dat, resets the stored state but avvioAutomatico, refreshes the
// tray and sends the change event.
void scollega_questo_pc(const Applicazione& app);
// The account's PCs in the server's order; empty without a token or on any failure.
std::vector<AltroPc> richiesta_elenco_pc(const Applicazione& app);
// Unlinks another PC of the account; true only for a 2xx answer.
bool richiesta_scollega_altro_pc(const Applicazione& app, std::string_view id);

// The list read from a /api/v1/pc body: an array of objects (other members skipped, a repeated
// one an error) or five-element arrays; nullopt on any error anywhere.
std::optional<std::vector<AltroPc>> elenco_pc_da_testo(std::string_view testo);
// The id as one path segment: every byte but an ASCII letter, a digit, "-", "_" and "~" as %XX,
// "." included, so that no id reads as a dot segment.
std::string segmento_percorso(std::string_view id);

}  // namespace qoz
