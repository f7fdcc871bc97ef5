/*
 * Turns a Stato into stato.json text and back, and keeps that record and the protected token on
 * disk in one folder. A change goes through modifica_stato, which loads the record, lets the
 * caller edit it and saves it, all under blocco_stato; salva_stato takes a second lock just for
 * the write. Loading falls back to the defaults, and of the calls that write to disk salva_token
 * is the one that reports failure.
 */
#include "agente/archivio.h"

#include <array>
#include <string>
#include <utility>

#include "piattaforma/utf8.h"

namespace qoz {
namespace {

namespace fs = std::filesystem;
using Tipo = json_rigido::Valore::Tipo;

// The position of a key is its contract: testo_da_stato pairs it with valori[i] and stato_da_testo
// reads it as c[i], so a key added or moved here must change in both.
constexpr std::array<std::string_view, 7> kChiavi = {
    "ultimoContattoMs", "problema", "problemaDalMs", "avvisato",
    "avvioAutomatico",  "email",    "aggiornaAuto",
};
constexpr std::array<Problema, 3> kProblemi = {Problema::connessione, Problema::server,
                                               Problema::account};

std::optional<Problema> problema_di_nome(std::string_view nome) {
  for (const Problema p : kProblemi) {
    if (nome_problema(p) == nome) return p;
  }
  return std::nullopt;
}

// An absent number is written as null rather than left out, so that the record keeps its seven
// lines.
std::string testo_intero(const std::optional<std::int64_t>& n) {
  return n ? std::to_string(*n) : "null";
}

std::string testo_booleano(bool b) { return b ? "true" : "false"; }

fs::path file_stato(const piattaforma::Sistema& sistema) {
  return cartella_stato(sistema) / "stato.json";
}

fs::path file_token(const piattaforma::Sistema& sistema) {
  return cartella_stato(sistema) / "token.dat";
}

// Keeps two saves in this process from writing stato.nuovo at the same time.
std::mutex& blocco_scrittura() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string_view nome_problema(Problema p) {
  switch (p) {
    case Problema::connessione:
      return "connessione";
    case Problema::server:
      return "server";
    case Problema::account:
      return "account";
  }
  return "server";
}

std::expected<std::optional<Problema>, Errore> problema_da_json(const json_rigido::Valore& v) {
  if (v.tipo == Tipo::nullo) return std::nullopt;
  if (v.tipo == Tipo::stringa) {
    if (auto p = problema_di_nome(v.testo)) return p;
    return std::unexpected("problema sconosciuto: " + v.testo);
  }
  // Accepts an object such as {"server": null}, which yields Problema::server; a second member, a
  // non-null value or an unknown name ends in the error below.
  if (v.tipo == Tipo::oggetto && v.membri.size() == 1 &&
      v.membri.front().valore.tipo == Tipo::nullo) {
    if (auto p = problema_di_nome(v.membri.front().chiave)) return p;
  }
  return std::unexpected(Errore("forma di problema non valida"));
}

std::string testo_da_stato(const Stato& s) {
  const std::string problema =
      s.problema ? json_rigido::stringa_json(nome_problema(*s.problema)) : std::string("null");
  const std::string email = s.email ? json_rigido::stringa_json(*s.email) : std::string("null");
  const std::array<std::string, 7> valori = {
      testo_intero(s.ultimoContattoMs),  problema,
      testo_intero(s.problemaDalMs),     testo_booleano(s.avvisato),
      testo_booleano(s.avvioAutomatico), email,
      testo_booleano(s.aggiornaAuto),
  };
  std::string out = "{\n";
  for (std::size_t i = 0; i < kChiavi.size(); ++i) {
    out += "  ";
    out += json_rigido::stringa_json(kChiavi[i]);
    out += ": ";
    out += valori[i];
    // For i from 0 to 5 a comma follows the value; at i = 6 it is left out, since JSON allows no
    // trailing comma.
    out += i + 1 < kChiavi.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

std::expected<Stato, Errore> stato_da_testo(std::string_view testo) {
  auto valore = json_rigido::analizza(testo);
  if (!valore) return std::unexpected(valore.error());
  auto campi = json_rigido::campi_record(*valore, kChiavi, json_rigido::Posizioni::al_piu);
  if (!campi) return std::unexpected(campi.error());
  const auto& c = *campi;

  auto ultimo = json_rigido::leggi_intero_opzionale(c[0]);
  auto problema =
      c[1] != nullptr ? problema_da_json(*c[1]) : std::expected<std::optional<Problema>, Errore>();
  auto dal = json_rigido::leggi_intero_opzionale(c[2]);
  // Defaults come from a fresh Stato, so they are stated once, in the struct.
  auto avvisato = json_rigido::leggi_booleano(c[3], Stato{}.avvisato);
  auto avvio = json_rigido::leggi_booleano(c[4], Stato{}.avvioAutomatico);
  auto email = json_rigido::leggi_stringa_opzionale(c[5]);
  auto aggiorna = json_rigido::leggi_booleano(c[6], Stato{}.aggiornaAuto);

  // Each result must be tested before the dereferences below; with several bad fields, the error
  // returned is the first in key order.
  if (!ultimo) return std::unexpected(ultimo.error());
  if (!problema) return std::unexpected(problema.error());
  if (!dal) return std::unexpected(dal.error());
  if (!avvisato) return std::unexpected(avvisato.error());
  if (!avvio) return std::unexpected(avvio.error());
  if (!email) return std::unexpected(email.error());
  if (!aggiorna) return std::unexpected(aggiorna.error());
  Stato s;
  s.ultimoContattoMs = *ultimo;
  s.problema = *problema;
  s.problemaDalMs = *dal;
  s.avvisato = *avvisato;
  s.avvioAutomatico = *avvio;
  s.email = std::move(*email);
  s.aggiornaAuto = *aggiorna;
  return s;
}

fs::path cartella_stato(const piattaforma::Sistema& sistema) {
  // An empty QOZ_STATO gives an empty path, hence files in the working folder; the writers test
  // for that before creating folders.
  if (auto valore = sistema.variabile("QOZ_STATO")) return fs::path(*valore);
  const fs::path base = sistema.cartella_dati_locali().value_or(fs::path());
  return base / "Corvanta" / "Account";
}

Stato carica_stato(const piattaforma::Sistema& sistema) {
  const auto testo = sistema.leggi_file(file_stato(sistema));
  if (!testo) return Stato{};
  return stato_da_testo(*testo).value_or(Stato{});
}

void salva_stato(piattaforma::Sistema& sistema, const Stato& stato) {
  const fs::path cartella = cartella_stato(sistema);
  const std::string testo = testo_da_stato(stato);
  std::lock_guard blocco(blocco_scrittura());
  if (!cartella.empty()) (void)sistema.crea_cartelle(cartella);
  // A failed write returns before the rename, so the previous stato.json stays in place.
  if (!sistema.scrivi_file(cartella / "stato.nuovo", testo)) return;
  (void)sistema.rinomina(cartella / "stato.nuovo", cartella / "stato.json");
}

std::mutex& blocco_stato() {
  static std::mutex m;
  return m;
}

void modifica_stato(piattaforma::Sistema& sistema, const std::function<void(Stato&)>& modifica) {
  // Held from load to save, so that two changes cannot both start from the same record and lose
  // one. The mutex is not recursive: modifica must not call modifica_stato.
  std::lock_guard blocco(blocco_stato());
  Stato stato = carica_stato(sistema);
  modifica(stato);
  salva_stato(sistema, stato);
}

std::optional<std::string> leggi_token(piattaforma::Sistema& sistema) {
  const auto protetto = sistema.leggi_file(file_token(sistema));
  if (!protetto) return std::nullopt;
  auto token = sistema.sproteggi(*protetto);
  if (!token || !piattaforma::utf8_valido(*token)) return std::nullopt;
  return token;
}

std::expected<void, Errore> salva_token(piattaforma::Sistema& sistema, std::string_view token) {
  const fs::path cartella = cartella_stato(sistema);
  // An empty path is the working folder, which exists.
  if (!cartella.empty()) {
    if (auto creata = sistema.crea_cartelle(cartella); !creata) {
      return std::unexpected(creata.error());
    }
  }
  // Protecting comes before writing, so a failure here leaves an existing token.dat untouched.
  auto protetto = sistema.proteggi(token);
  if (!protetto) return std::unexpected(protetto.error());
  return sistema.scrivi_file(cartella / "token.dat", *protetto);
}

void rimuovi_token(piattaforma::Sistema& sistema) {
  (void)sistema.rimuovi_file(file_token(sistema));
}

}  // namespace qoz
