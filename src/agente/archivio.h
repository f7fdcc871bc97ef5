// The local store: the state folder, the persisted record Stato (stato.json) and the
// account token (token.dat). Nothing is kept in memory: every call goes to the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agente/json.h"
#include "piattaforma/sistema.h"

namespace qoz {

// The kind of a problem of contact with the account server; none is std::nullopt.
enum class Problema { connessione, server, account };

// "connessione", "server" or "account".
std::string_view nome_problema(Problema p);

// An optional Problema as stored: null; one of the three names as a string; or an object whose
// one member is named after a value and holds null. Names match byte for byte; anything else
// is an error.
std::expected<std::optional<Problema>, Errore> problema_da_json(const json_rigido::Valore& v);

struct Stato {
  std::optional<std::int64_t> ultimoContattoMs;
  std::optional<Problema> problema;
  std::optional<std::int64_t> problemaDalMs;
  bool avvisato = false;
  bool avvioAutomatico = true;
  std::optional<std::string> email;
  bool aggiornaAuto = true;

  bool operator==(const Stato&) const = default;
};

// The stato.json text of a record: a two-space indented object, one line per field in order,
// no line break at the end.
std::string testo_da_stato(const Stato& stato);
// The record of a stato.json text (object or array form); any error refuses the whole text.
std::expected<Stato, Errore> stato_da_testo(std::string_view testo);

// QOZ_STATO when set, else <local data folder>/Corvanta/Account, else Corvanta/Account
// relative to the working folder. Worked out at every call; creates nothing.
std::filesystem::path cartella_stato(const piattaforma::Sistema& sistema);

// The record in stato.json; the defaults when the file is missing, unreadable or malformed.
Stato carica_stato(const piattaforma::Sistema& sistema);
// Writes stato.nuovo and renames it over stato.json; every failure is ignored.
void salva_stato(piattaforma::Sistema& sistema, const Stato& stato);

// The process-wide store lock, held only inside modifica_stato and always taken before any
// lock of App.
std::mutex& blocco_stato();
// One serialised read-change-save of Stato under blocco_stato.
void modifica_stato(piattaforma::Sistema& sistema, const std::function<void(Stato&)>& modifica);

// The token, or nullopt when the PC is not linked (missing, unreadable, not unprotectable,
// not UTF-8).
std::optional<std::string> leggi_token(piattaforma::Sistema& sistema);
// Protects the token and writes token.dat; the error carries the system's text.
std::expected<void, Errore> salva_token(piattaforma::Sistema& sistema, std::string_view token);
// Removes token.dat; errors are ignored.
void rimuovi_token(piattaforma::Sistema& sistema);

}  // namespace qoz
