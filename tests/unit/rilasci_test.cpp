/*
 * Covers the path from a release list in JSON text to the release worth installing.
 * rilasci_da_testo is run over a table of bodies as a parameterised suite. numeri_versione and
 * versione_piu_nuova are then checked on version texts, and primo_rilascio_nuovo on a list that
 * needs both slug matching and version comparison.
 */
#include "agente/rilasci.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qoz {
namespace {

// The value that most accepted bodies must decode to. Its field order is also the order of the
// five strings in the array form.
const Rilascio ABC{"abc", "1.2", "https://x/rilasci/a", "ff", "Zg=="};

struct CasoElenco {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and free of spaces
  // and punctuation.
  const char* nome;
  std::string corpo;
  // nullopt means the body was refused as a whole; an empty vector means a valid list with no
  // releases.
  std::optional<std::vector<Rilascio>> atteso;
};

const std::string OGGETTO =
    R"({"slug":"abc","versione":"1.2","indirizzo":"https://x/rilasci/a","sha256":"ff","firma":"Zg=="})";

// An element is either an object holding the five text keys in any order or an array of exactly
// five strings. Unknown keys are skipped, even when repeated, as "extra" is; a required key that
// is missing, repeated, in another case or not a string refuses the body. One bad element discards
// the good ones as well. JSON whitespace may surround the array, but a byte order mark or trailing
// text may not.
const CasoElenco kElenchi[] = {
    {"Oggetto", "[" + OGGETTO + "]", std::vector{ABC}},
    {"ChiaviInAltroOrdine",
     R"([{"firma":"Zg==","sha256":"ff","indirizzo":"https://x/rilasci/a","versione":"1.2","slug":"abc"}])",
     std::vector{ABC}},
    {"ArrayDiCinqueStringhe", R"([["abc","1.2","https://x/rilasci/a","ff","Zg=="]])",
     std::vector{ABC}},
    {"ChiaveInPiuConTesto",
     R"([{"nota":"ciao","slug":"abc","versione":"1.2","indirizzo":"https://x/rilasci/a","sha256":"ff","firma":"Zg=="}])",
     std::vector{ABC}},
    {"ChiaveInPiuConOggettoAnnidato",
     R"([{"slug":"abc","extra":{"a":[1,{"b":null}]},"versione":"1.2","indirizzo":"https://x/rilasci/a","sha256":"ff","firma":"Zg==","extra":2}])",
     std::vector{ABC}},
    {"ArrayVuoto", "[]", std::vector<Rilascio>{}},
    {"SpaziJsonIntorno", " \t\r\n[" + OGGETTO + "]\n", std::vector{ABC}},
    {"EscapeDecodificati", R"([["a\u0062c","1.2","https:\/\/x\/rilasci\/a","ff","Zg=="]])",
     std::vector{ABC}},
    {"TestiVuotiAccettati", R"([["","","","",""]])", std::vector{Rilascio{}}},
    {"StessoSlugDueVolteNellOrdine", R"([["abc","2.0","u","s","f"],["abc","1.0","u","s","f"]])",
     std::vector{Rilascio{"abc", "2.0", "u", "s", "f"}, Rilascio{"abc", "1.0", "u", "s", "f"}}},
    {"CorpoVuoto", "", std::nullopt},
    {"OggettoInveceDiArray", OGGETTO, std::nullopt},
    {"TestoDopoLaParentesi", "[" + OGGETTO + "]x", std::nullopt},
    {"DueValori", "[][]", std::nullopt},
    {"ByteOrderMark", "\xEF\xBB\xBF[]", std::nullopt},
    {"SenzaFirma",
     R"([{"slug":"abc","versione":"1.2","indirizzo":"https://x/rilasci/a","sha256":"ff"}])",
     std::nullopt},
    {"SlugDueVolte",
     R"([{"slug":"abc","slug":"abc","versione":"1.2","indirizzo":"u","sha256":"ff","firma":"Zg=="}])",
     std::nullopt},
    {"VersioneNumero",
     R"([{"slug":"abc","versione":1.2,"indirizzo":"u","sha256":"ff","firma":"Zg=="}])",
     std::nullopt},
    {"FirmaNull", R"([{"slug":"abc","versione":"1.2","indirizzo":"u","sha256":"ff","firma":null}])",
     std::nullopt},
    {"ChiaveInMaiuscolo",
     R"([{"Slug":"abc","versione":"1.2","indirizzo":"u","sha256":"ff","firma":"Zg=="}])",
     std::nullopt},
    {"ArrayDiQuattro", R"([["abc","1.2","u","ff"]])", std::nullopt},
    {"ArrayDiSei", R"([["abc","1.2","u","ff","Zg==","x"]])", std::nullopt},
    {"ArrayConUnNumero", R"([["abc",1,"u","ff","Zg=="]])", std::nullopt},
    {"ElementoStringa", R"(["abc"])", std::nullopt},
    {"ElementoNumero", R"([1])", std::nullopt},
    {"ElementoNull", R"([null])", std::nullopt},
    {"ElementoTrue", R"([true])", std::nullopt},
    {"UnElementoCattivoScartaTutto", "[" + OGGETTO + ",[\"abc\"]]", std::nullopt},
    {"Utf8NonValido", "[[\"a\xFF\",\"1\",\"u\",\"s\",\"f\"]]", std::nullopt},
};

class Elenco : public ::testing::TestWithParam<CasoElenco> {};

TEST_P(Elenco, LetturaDelCorpo) {
  EXPECT_EQ(rilasci_da_testo(GetParam().corpo), GetParam().atteso);
}

// Names each instance after its row, so a failure reads Casi/Elenco.LetturaDelCorpo/SenzaFirma
// instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Casi, Elenco, ::testing::ValuesIn(kElenchi),
                         [](const auto& caso) { return std::string(caso.param.nome); });

TEST(Rilasci, NumeriVersione) {
  // The text is split at dots, and each piece must be wholly digits with at most one leading "+",
  // or it counts as 0. "2.0-beta" gives {2, 0} because the piece "0-beta" fails, not because its
  // first digit is read; "1e3" likewise gives 0. Empty text is one empty piece, hence {0}. A piece
  // beyond 64 bits also becomes 0 rather than the maximum.
  const struct {
    std::string testo;
    NumeriVersione atteso;
  } casi[] = {
      {"1.2.3", {1, 2, 3}},
      {"", {0}},
      {"1.", {1, 0}},
      {"1..2", {1, 0, 2}},
      {".", {0, 0}},
      {"2.0-beta", {2, 0}},
      {"beta2", {0}},
      {"+5", {5}},
      {"++5", {0}},
      {"+", {0}},
      {"-", {0}},
      {"-5", {0}},
      {"+-5", {0}},
      {"1. 2", {1, 0}},
      {" 1", {0}},
      {"007.010", {7, 10}},
      {"18446744073709551615", {18446744073709551615u}},
      {"18446744073709551616", {0}},
      {"99999999999999999999999", {0}},
      {"\xD9\xA3", {0}},  // ARABIC-INDIC DIGIT THREE
      {"0x10", {0}},
      {"1e3", {0}},
  };
  for (const auto& c : casi) EXPECT_EQ(numeri_versione(c.testo), c.atteso) << c.testo;
}

TEST(Rilasci, VersionePiuNuova) {
  // Pieces compare as numbers and missing ones count as zero, so "1.10" beats "1.9" while "1.2"
  // and "1.2.0" are equal. An unreadable piece can lower a version: "1.2-rc" reads as {1, 0}, so
  // "1.1" is newer than it and "1.0" is not.
  const struct {
    const char* rilascio;
    const char* installata;
    bool atteso;
  } casi[] = {
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.2.1", "1.2", true},
      {"2.0-beta", "2.0", false},
      {"1.1", "1.2-rc", true},
      {"1.0", "1.2-rc", false},
      {"beta", "0", false},
      {"1", "beta", true},
      {"18446744073709551616", "0", false},
      {"18446744073709551616", "1", false},
      {"18446744073709551615", "18446744073709551614", true},
      {"1.2", "1.2", false},
      {"0.0.1", "", true},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(versione_piu_nuova(c.rilascio, c.installata), c.atteso)
        << c.rilascio << " / " << c.installata;
  }
}

TEST(Rilasci, PrimoRilascioNuovo) {
  // The "abc" versions rise along the list to show that the first newer entry wins, not the
  // highest: with 1.5 installed, 1.0 is skipped and 2.0 is returned although 3.0 follows. Slugs
  // must match exactly, so "Abc" and the prefix "ab" find nothing.
  const std::vector<Rilascio> elenco = {
      {"abc", "1.0", "u1", "", ""}, {"ABC", "9.0", "u2", "", ""}, {"abc", "2.0", "u3", "", ""},
      {"abc", "3.0", "u4", "", ""}, {"xyz", "5.0", "u5", "", ""},
  };
  EXPECT_EQ(primo_rilascio_nuovo(elenco, "abc", "1.5")->indirizzo, "u3");
  EXPECT_EQ(primo_rilascio_nuovo(elenco, "abc", "0.1")->indirizzo, "u1");
  EXPECT_FALSE(primo_rilascio_nuovo(elenco, "abc", "3.0"));
  EXPECT_EQ(primo_rilascio_nuovo(elenco, "ABC", "1.0")->indirizzo, "u2");
  EXPECT_FALSE(primo_rilascio_nuovo(elenco, "Abc", "0"));
  EXPECT_FALSE(primo_rilascio_nuovo(elenco, "ab", "0"));
  EXPECT_FALSE(primo_rilascio_nuovo({}, "abc", "0"));
}

}  // namespace
}  // namespace qoz
