// Strict JSON reading and the project's JSON writing rules.
//
// Reading keeps what a DOM hides: object members stay in text order with their duplicates,
// integer literals are told from other numbers, and a text holds exactly one value with only
// JSON white space (space, tab, line feed, carriage return) around it; a byte-order mark is an
// error. Readers of records build on campi_record and the leggi_* helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "piattaforma/errore.h"

namespace qoz::json_rigido {

struct Membro;

// One JSON value. Move-only; deep trees are destroyed without recursion.
struct Valore {
  enum class Tipo : std::uint8_t {
    nullo,
    booleano,
    intero,  // an integer literal (no fraction, no exponent) within signed 64 bits; -0 is 0
    numero,  // any other number: a fraction, an exponent or an integer out of that range
    stringa,
    array,
    oggetto,
  };

  Tipo tipo = Tipo::nullo;
  bool booleano = false;         // booleano
  std::int64_t intero = 0;       // intero
  std::string testo;             // stringa: the decoded text; numero: the literal as written
  std::vector<Valore> elementi;  // array
  std::vector<Membro> membri;    // oggetto: in text order, duplicates kept

  Valore() = default;
  Valore(Valore&&) noexcept = default;
  Valore& operator=(Valore&&) noexcept = default;
  Valore(const Valore&) = delete;
  Valore& operator=(const Valore&) = delete;
  ~Valore();
};

struct Membro {
  std::string chiave;
  Valore valore;
};

// How deeply arrays and objects may nest: a text with a container inside PROFONDITA_MASSIMA
// others is malformed. Our records nest a few levels.
inline constexpr std::size_t PROFONDITA_MASSIMA = 64;
// How many values (containers, members' values and elements included) a text may hold: more is
// malformed. Each value costs sizeof(Valore) (96 bytes) beside its text, so without a bound a
// 4 MiB answer of small numbers would take some 200 MiB; our records hold a few thousand.
inline constexpr std::size_t VALORI_MASSIMI = 200'000;

// The one JSON value of the text (strict RFC 8259, strings well-formed UTF-8), within the two
// bounds above. Numbers of any size are read: beyond 64 bits an integer is a numero.
std::expected<Valore, Errore> analizza(std::string_view testo);

// The member of an object with this key (byte for byte): nullptr when absent; an error when the
// value is not an object or the key occurs more than once.
std::expected<const Valore*, Errore> membro_unico(const Valore& oggetto, std::string_view chiave);

// How many elements the array form of a record may have.
enum class Posizioni { al_piu, esattamente };

// The fields of a record given either as an object, each of `chiavi` at most once (members with
// other keys are skipped), or as an array of the fields in order, with at most or exactly
// chiavi.size() elements. One pointer per key into `v`, nullptr where the field is missing.
std::expected<std::vector<const Valore*>, Errore> campi_record(
    const Valore& v, std::span<const std::string_view> chiavi, Posizioni posizioni);

// Field readers; nullptr stands for a missing field.
// Required: missing or of another type (null included) is an error.
std::expected<std::string, Errore> leggi_stringa(const Valore* v);
std::expected<std::int64_t, Errore> leggi_intero(const Valore* v);
std::expected<bool, Errore> leggi_booleano(const Valore* v);
// With a default for a missing field; null and other types are errors.
std::expected<bool, Errore> leggi_booleano(const Valore* v, bool se_manca);
// Optional: missing or null gives nullopt; another type is an error.
std::expected<std::optional<std::string>, Errore> leggi_stringa_opzionale(const Valore* v);
std::expected<std::optional<std::int64_t>, Errore> leggi_intero_opzionale(const Valore* v);

// A text that is one JSON array, each element read by `leggi` (a function from const Valore& to
// std::optional<T>). nullopt for any other text or when one element fails: a list is given
// whole or not at all.
template <class Leggi>
auto elenco_da_testo(std::string_view testo, Leggi leggi)
    -> std::optional<std::vector<typename std::invoke_result_t<Leggi, const Valore&>::value_type>> {
  using Elemento = typename std::invoke_result_t<Leggi, const Valore&>::value_type;
  const auto radice = analizza(testo);
  if (!radice || radice->tipo != Valore::Tipo::array) return std::nullopt;
  std::vector<Elemento> elenco;
  elenco.reserve(radice->elementi.size());
  for (const Valore& elemento : radice->elementi) {
    auto letto = leggi(elemento);
    if (!letto) return std::nullopt;
    elenco.push_back(std::move(*letto));
  }
  return elenco;
}

// Compact JSON text (no white space). nlohmann::json objects keep their keys in byte order;
// ill-formed UTF-8 in strings is replaced by U+FFFD. Never throws.
std::string compatto(const nlohmann::json& valore);

// `testo` as a JSON string literal: only the quotation mark, the backslash and the control
// characters U+0000 to U+001F are escaped (\" \\ \b \f \n \r \t, else \u00xx); every other
// character is written as raw UTF-8. Ill-formed UTF-8 is first replaced by U+FFFD.
std::string stringa_json(std::string_view testo);

}  // namespace qoz::json_rigido
