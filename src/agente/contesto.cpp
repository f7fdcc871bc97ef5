/*
 * Turns the shell's JSON configuration, together with the embedded page files, the version and the
 * icon, into one ContestoShell, or into an error that says what is wrong. Small typed readers look
 * up one member each and accept no conversions; the window reader is built on them, and the
 * permission reader uses the same lookup. After a failure the half-filled context is dropped.
 * Windows have to be read before permissions, because the grants are checked against the window
 * labels.
 */
#include "agente/contesto.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "agente/incorporati.h"
#include "versione.h"

namespace qoz {

using nlohmann::json;
using piattaforma::ContestoShell;
using piattaforma::RecordFinestra;

namespace {

using Esito = std::expected<void, Errore>;

std::string errore_chiave(std::string_view chiave, std::string_view atteso) {
  std::string t = "configurazione della shell non valida: \"";
  t += chiave;
  t += "\" deve essere ";
  t += atteso;
  return t;
}

// Null stands for an absent key. The pointer refers into oggetto and is good only while that
// document lives unchanged.
const json* membro(const json& oggetto, std::string_view chiave) {
  auto it = oggetto.find(std::string(chiave));
  return it == oggetto.end() ? nullptr : &*it;
}

Esito leggi(const json& o, std::string_view chiave, std::string& fuori) {
  const json* v = membro(o, chiave);
  // A JSON null counts as a wrong type, so it fails like an absent key.
  if (v == nullptr || !v->is_string()) return std::unexpected(errore_chiave(chiave, "una stringa"));
  fuori = v->get<std::string>();
  return {};
}

Esito leggi(const json& o, std::string_view chiave, bool& fuori) {
  const json* v = membro(o, chiave);
  if (v == nullptr || !v->is_boolean()) {
    return std::unexpected(errore_chiave(chiave, "un booleano"));
  }
  fuori = v->get<bool>();
  return {};
}

// A size in logical pixels: a positive integer that fits an int.
Esito leggi(const json& o, std::string_view chiave, int& fuori) {
  const json* v = membro(o, chiave);
  // The parser stores a non-negative integer as unsigned, so -1 and 800.0 fail the type test; the
  // value is read only after that. 2147483647 is accepted, while 2147483648 would not survive the
  // cast below.
  if (v == nullptr || !v->is_number_unsigned() || v->get<std::uint64_t>() == 0 ||
      v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(errore_chiave(chiave, "un intero positivo"));
  }
  fuori = static_cast<int>(v->get<std::uint64_t>());
  return {};
}

std::expected<RecordFinestra, Errore> leggi_finestra(const json& o) {
  RecordFinestra f;
  if (!o.is_object()) return std::unexpected(errore_chiave("finestre", "un elenco di oggetti"));
  // The braces run all ten reads, in the order written, before the loop looks at the first result;
  // with several bad members the earliest in the list is reported.
  for (Esito e : {leggi(o, "etichetta", f.etichetta), leggi(o, "paginaIniziale", f.pagina_iniziale),
                  leggi(o, "titolo", f.titolo), leggi(o, "larghezza", f.larghezza),
                  leggi(o, "altezza", f.altezza), leggi(o, "centrata", f.centrata),
                  leggi(o, "ridimensionabile", f.ridimensionabile),
                  leggi(o, "massimizzabile", f.massimizzabile),
                  leggi(o, "minimizzabile", f.minimizzabile), leggi(o, "visibile", f.visibile)}) {
    if (!e) return std::unexpected(e.error());
  }
  return f;
}

// The grants by window label; every label must name a window of the configuration.
Esito leggi_permessi(const json& o, ContestoShell& c) {
  const json* p = membro(o, "permessi");
  const std::string_view atteso = "un oggetto di elenchi di stringhe per etichetta di finestra";
  if (p == nullptr || !p->is_object()) return std::unexpected(errore_chiave("permessi", atteso));
  for (const auto& [etichetta, elenco] : p->items()) {
    const bool finestra_nota = std::ranges::any_of(
        c.finestre, [&](const RecordFinestra& f) { return f.etichetta == etichetta; });
    if (!finestra_nota || !elenco.is_array()) {
      return std::unexpected(errore_chiave("permessi", atteso));
    }
    // Creates the entry even when the list is empty: a window listed with [] has an entry without
    // grants, a window left out has none.
    std::vector<std::string>& concessi = c.permessi[etichetta];
    for (const json& permesso : elenco) {
      if (!permesso.is_string()) return std::unexpected(errore_chiave("permessi", atteso));
      std::string testo = permesso.get<std::string>();
      // A repeated grant is kept once, at its first place: ["a","b","a"] gives a, b.
      if (std::ranges::find(concessi, testo) == concessi.end())
        concessi.push_back(std::move(testo));
    }
  }
  return {};
}

}  // namespace

std::expected<ContestoShell, Errore> contesto_da_configurazione(std::string_view configurazione) {
  // A syntax error comes back as a discarded value instead of an exception, so it shares the error
  // of a text that is not an object.
  const json o = json::parse(configurazione, nullptr, /*allow_exceptions=*/false);
  if (o.is_discarded() || !o.is_object()) {
    return std::unexpected(
        std::string("configurazione della shell non valida: non è un oggetto JSON"));
  }
  ContestoShell c;
  c.versione = VERSIONE;
  for (Esito e :
       {leggi(o, "nomeProdotto", c.nome_prodotto), leggi(o, "identificatore", c.identificatore),
        leggi(o, "descrizione", c.descrizione), leggi(o, "politicaSicurezza", c.politica_sicurezza),
        leggi(o, "oggettoGlobale", c.oggetto_globale)}) {
    if (!e) return std::unexpected(e.error());
  }
  const json* finestre = membro(o, "finestre");
  if (finestre == nullptr || !finestre->is_array() || finestre->empty()) {
    return std::unexpected(errore_chiave("finestre", "un elenco di oggetti non vuoto"));
  }
  for (const json& f : *finestre) {
    auto finestra = leggi_finestra(f);
    if (!finestra) return std::unexpected(finestra.error());
    c.finestre.push_back(std::move(*finestra));
  }
  if (auto e = leggi_permessi(o, c); !e) return std::unexpected(e.error());

  const auto file = incorporati::file_pagina();
  c.file.assign(file.begin(), file.end());
  // Without an embedded icon the field keeps its default.
  if (const std::string_view icona = incorporati::icona_applicazione(); !icona.empty()) {
    c.icona_finestra_png = std::string(icona);
  }
  return c;
}

std::expected<ContestoShell, Errore> crea_contesto() {
  return contesto_da_configurazione(incorporati::configurazione_shell());
}

}  // namespace qoz
