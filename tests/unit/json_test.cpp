/*
 * Checks a strict JSON reader and writer. Text goes through analizza, which gives a tree of Valore
 * or an error; membro_unico and campi_record then pick fields out of that tree, and the leggi_
 * functions turn a field into a typed value. A null pointer stands for a missing field all along
 * this path, which keeps it distinct from a field holding JSON null. The limits on depth and on
 * the number of values are tested on both sides of the boundary, and stringa_json is checked by
 * reading its output back.
 */
#include "agente/json.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace qoz::json_rigido {
namespace {

using Tipo = Valore::Tipo;
using namespace std::string_literals;

struct CasoTesto {
  const char* nome;
  // A std::string and not a char pointer, because some cases hold NUL bytes that must reach the
  // parser.
  std::string testo;
  bool valido;
};
// gtest prints a parameter by its name, not as raw memory.
void PrintTo(const CasoTesto& c, std::ostream* os) { *os << c.nome; }

class JsonAnalizza : public testing::TestWithParam<CasoTesto> {};

// On a mismatch the message tells which way it went: "accettato" for text wrongly accepted, or the
// parser's error for text wrongly refused.
TEST_P(JsonAnalizza, AccettaSoloUnValoreConSpaziJson) {
  const auto& c = GetParam();
  const auto v = analizza(c.testo);
  EXPECT_EQ(v.has_value(), c.valido) << (v ? "accettato" : v.error());
}

// The names become parts of test names, so they must be unique and keep to letters, digits and
// underscores. With the "s" suffix, "{}\0"s is three bytes long, and the NUL after the object is
// refused like any other trailing text.
INSTANTIATE_TEST_SUITE_P(
    Casi, JsonAnalizza,
    testing::Values(
        CasoTesto{"oggetto", "{}", true}, CasoTesto{"array", "[]", true},
        CasoTesto{"scalare", "5", true},
        CasoTesto{"spazi_json_intorno", " \t\r\n{\"a\":[1,2]}\n\t ", true},
        CasoTesto{"bom", "\xEF\xBB\xBF{}", false},
        CasoTesto{"bom_dopo_spazio", " \xEF\xBB\xBF{}", false},
        CasoTesto{"testo_dopo", "{} x", false}, CasoTesto{"due_valori", "{}{}", false},
        CasoTesto{"nul_dopo", "{}\0"s, false}, CasoTesto{"nul_poi_testo", "{}\0garbage"s, false},
        CasoTesto{"nul_in_stringa", "\"a\0b\""s, false}, CasoTesto{"vuoto", "", false},
        CasoTesto{"solo_spazi", "  \n", false}, CasoTesto{"form_feed_non_e_spazio", "\f{}", false},
        CasoTesto{"virgola_finale_oggetto", "{\"a\":1,}", false},
        CasoTesto{"virgola_finale_array", "[1,]", false}, CasoTesto{"apici_singoli", "'a'", false},
        CasoTesto{"commento", "/*c*/{}", false}, CasoTesto{"zero_iniziale", "01", false},
        CasoTesto{"piu_iniziale", "+1", false}, CasoTesto{"nan", "NaN", false},
        CasoTesto{"letterale_troncato", "nul", false}, CasoTesto{"maiuscolo", "True", false},
        CasoTesto{"surrogato_solitario", "\"\\ud800\"", false},
        CasoTesto{"coppia_surrogati", "\"\\ud83d\\ude00\"", true},
        CasoTesto{"utf8_sovralungo", "\"\xC0\xAF\"", false},
        CasoTesto{"utf8_troncato", "\"\xE2\x82\"", false},
        CasoTesto{"controllo_non_escapato", "\"a\x01\"", false},
        CasoTesto{"escape_sconosciuto", "\"\\x41\"", false},
        CasoTesto{"non_chiuso", "{\"a\":[1,2}", false}),
    [](const auto& caso) { return std::string(caso.param.nome); });

struct CasoNumero {
  const char* letterale;
  Tipo tipo;
  // Compared only when tipo is intero; in the other rows the 0 is not read.
  std::int64_t intero;
};

TEST(JsonNumeri, DistingueInteriDaAltriNumeri) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The magnitude of the minimum is one more than kMax, so a reader that parsed the digits as
  // positive and then negated them would overflow on this case.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const CasoNumero casi[] = {
      {"0", Tipo::intero, 0},
      {"-0", Tipo::intero, 0},
      {"42", Tipo::intero, 42},
      {"-17", Tipo::intero, -17},
      {"9223372036854775807", Tipo::intero, kMax},
      {"-9223372036854775808", Tipo::intero, kMin},
      {"9223372036854775808", Tipo::numero, 0},
      {"18446744073709551616", Tipo::numero, 0},
      {"-9223372036854775809", Tipo::numero, 0},
      {"1.5", Tipo::numero, 0},
      {"1.0", Tipo::numero, 0},
      {"-0.0", Tipo::numero, 0},
      {"1e3", Tipo::numero, 0},
      {"1E+3", Tipo::numero, 0},
      // Beyond what a double holds: still well-formed JSON, kept as written.
      {"1e400", Tipo::numero, 0},
      {"-2.5E-999", Tipo::numero, 0},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.letterale);
    auto v = analizza(c.letterale);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->tipo, c.tipo);
    if (c.tipo == Tipo::intero) {
      EXPECT_EQ(v->intero, c.intero);
    } else {
      // A numero keeps its source text, so "1E+3" must come back with its capital E and plus sign.
      EXPECT_EQ(v->testo, c.letterale);
    }
  }
}

TEST(JsonNumeri, InteroDiTrecentoDieciCifre) {
  // One digit plus 309 sevens makes 310 digits, a value above 1e309. The largest double is about
  // 1.8e308, so this number survives only as text.
  const std::string cifre = "1" + std::string(309, '7');
  for (const std::string& letterale : {cifre, "-" + cifre}) {
    const auto v = analizza("{\"n\":" + letterale + "}");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->membri.size(), 1u);
    EXPECT_EQ(v->membri[0].valore.tipo, Tipo::numero);
    EXPECT_EQ(v->membri[0].valore.testo, letterale);
  }
}

TEST(JsonStringhe, EscapeDecodificati) {
  // The raw literal hands the backslashes to the parser untouched. The pair d83d, de00 decodes to
  // one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const auto v = analizza(R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\\u0000\u00E8x")");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->testo, "\u00e9\U0001F600/\b\f\n\r\t\"\\"s + '\0' + "\u00e8x");
  // Characters written directly as UTF-8 must come through unchanged.
  const auto grezzo = analizza("\"\xE2\x82\xAC \xF0\x9F\x98\x80\"");
  ASSERT_TRUE(grezzo) << grezzo.error();
  EXPECT_EQ(grezzo->testo, "\u20AC \U0001F600");
  // In order: a low surrogate alone, a high one followed by another escape or by a plain letter, a
  // bad hex digit, too few digits, a surrogate encoded as UTF-8, a code point above U+10FFFF, an
  // unclosed string, and a backslash at the end of input.
  for (const char* rotto :
       {R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\u12G4")", R"("\u12")",
        "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"a", "\"\\"}) {
    EXPECT_FALSE(analizza(rotto)) << rotto;
  }
}

TEST(JsonAnalizza, NumeroDiValoriLimitato) {
  EXPECT_EQ(VALORI_MASSIMI, 200'000u);
  const auto array_di = [](std::size_t n) {  // the array and n - 1 elements: n values
    std::string t = "[";
    // Starts at 1 because the array itself is the first value: n = 3 gives "[0,0]".
    for (std::size_t k = 1; k < n; ++k) t += k == 1 ? "0" : ",0";
    return t + "]";
  };
  EXPECT_TRUE(analizza(array_di(VALORI_MASSIMI)));
  const auto oltre = analizza(array_di(VALORI_MASSIMI + 1));
  ASSERT_FALSE(oltre);
  EXPECT_EQ(oltre.error(), "più di 200000 valori");
  // Members' values count, keys do not.
  std::string oggetto = "{";
  // Adds 199999 members, which with the outer object make exactly 200000 values. The text is left
  // unclosed so that the last check can add one more member. All keys are the empty string, as
  // repeated keys are no error at this stage.
  for (std::size_t k = 1; k < VALORI_MASSIMI; ++k) oggetto += k == 1 ? "\"\":{}" : ",\"\":{}";
  EXPECT_TRUE(analizza(oggetto + "}"));
  EXPECT_FALSE(analizza(oggetto + ",\"\":1}"));
}

TEST(JsonAnalizza, TieneMembriInOrdineConIDuplicati) {
  auto v = analizza(R"({"b":1,"a":"x","b":[true,null],"\u00e9":{}})");
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->tipo, Tipo::oggetto);
  ASSERT_EQ(v->membri.size(), 4u);
  EXPECT_EQ(v->membri[0].chiave, "b");
  EXPECT_EQ(v->membri[1].chiave, "a");
  EXPECT_EQ(v->membri[1].valore.testo, "x");
  EXPECT_EQ(v->membri[2].chiave, "b");
  ASSERT_EQ(v->membri[2].valore.elementi.size(), 2u);
  EXPECT_EQ(v->membri[2].valore.elementi[0].tipo, Tipo::booleano);
  EXPECT_TRUE(v->membri[2].valore.elementi[0].booleano);
  EXPECT_EQ(v->membri[2].valore.elementi[1].tipo, Tipo::nullo);
  EXPECT_EQ(v->membri[3].chiave, "\xC3\xA9");
  EXPECT_EQ(v->membri[3].valore.tipo, Tipo::oggetto);
}

TEST(JsonAnalizza, NidificazioneLimitata) {
  // Wraps a single 1 in the given number of containers: two levels give "[[1]]" or {"a":{"a":1}}.
  // The scalar in the middle adds no level, so 64 containers are still accepted.
  const auto annidato = [](std::size_t livelli, char apri, char chiudi) {
    std::string t;
    for (std::size_t k = 0; k < livelli; ++k) t += apri == '{' ? "{\"a\":" : "[";
    t += "1";
    for (std::size_t k = 0; k < livelli; ++k) t += chiudi;
    return t;
  };
  EXPECT_EQ(PROFONDITA_MASSIMA, 64u);
  for (const auto& [apri, chiudi] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    EXPECT_TRUE(analizza(annidato(PROFONDITA_MASSIMA, apri, chiudi))) << apri;
    const auto oltre = analizza(annidato(PROFONDITA_MASSIMA + 1, apri, chiudi));
    ASSERT_FALSE(oltre) << apri;
    EXPECT_EQ(oltre.error(), "annidamento oltre 64 livelli");
  }
  // The worst a capped answer can hold: 4 MiB of "[" is refused, not built.
  EXPECT_FALSE(analizza(std::string(4u << 20, '[')));
  // Mixed nesting counts every level.
  EXPECT_FALSE(analizza("{\"x\":" + annidato(PROFONDITA_MASSIMA, '[', ']') + "}"));
}

// The result has two layers: an error for a repeated key or for a value that is not an object,
// otherwise a pointer that is null when the key is absent.
TEST(JsonMembroUnico, AssenteUnicoODuplicato) {
  auto v = analizza(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  auto b = membro_unico(*v, "b");
  // Tests both layers: the lookup succeeded and the member exists.
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->intero, 2);
  auto c = membro_unico(*v, "c");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, nullptr);
  EXPECT_FALSE(membro_unico(*v, "a"));
  EXPECT_FALSE(membro_unico(*v, "A").value_or(nullptr));  // case matters
  auto array = analizza("[1]");
  EXPECT_FALSE(membro_unico(*array, "a"));
}

struct CasoRecord {
  const char* nome;
  const char* testo;
  // Matters for arrays: al_piu lets an array be shorter than the key list, esattamente wants the
  // same length. An array longer than the list is refused even with al_piu.
  Posizioni posizioni;
  bool valido;
  // As -1 marks a missing field, no case can expect a negative value. Refused cases leave this at
  // {} because the test returns before reading it.
  std::array<int, 3> interi;  // the fields' integer values, -1 where missing
};
// gtest prints a parameter by its name, not as raw memory.
void PrintTo(const CasoRecord& c, std::ostream* os) { *os << c.nome; }

class JsonCampiRecord : public testing::TestWithParam<CasoRecord> {};

TEST_P(JsonCampiRecord, OggettoOArray) {
  // The order of the keys fixes the result slots and gives array positions their meaning: [1,2]
  // puts 1 in "a", 2 in "b" and null in "c", while {"c":3,"a":1} fills the first and third slots
  // whatever its own order.
  static constexpr std::array<std::string_view, 3> kChiavi = {"a", "b", "c"};
  const auto& c = GetParam();
  auto v = analizza(c.testo);
  ASSERT_TRUE(v) << v.error();
  auto campi = campi_record(*v, kChiavi, c.posizioni);
  ASSERT_EQ(campi.has_value(), c.valido) << (campi ? "accettato" : campi.error());
  // A refused record has no fields to compare.
  if (!campi) return;
  for (std::size_t i = 0; i < kChiavi.size(); ++i) {
    const Valore* campo = (*campi)[i];
    if (c.interi[i] < 0) {
      EXPECT_EQ(campo, nullptr) << kChiavi[i];
    } else {
      ASSERT_NE(campo, nullptr) << kChiavi[i];
      EXPECT_EQ(campo->intero, c.interi[i]) << kChiavi[i];
    }
  }
}

// Unknown keys are skipped even when repeated, as "x" is, and their nested "a" and "b" are not
// taken for fields. A repeated known key is refused even if both values agree.
INSTANTIATE_TEST_SUITE_P(
    Casi, JsonCampiRecord,
    testing::Values(
        CasoRecord{
            "oggetto_in_ordine_qualsiasi", R"({"c":3,"a":1})", Posizioni::al_piu, true, {1, -1, 3}},
        CasoRecord{"altre_chiavi_saltate",
                   R"({"x":{"a":[1,{"b":2}]},"b":2,"x":0})",
                   Posizioni::al_piu,
                   true,
                   {-1, 2, -1}},
        CasoRecord{"chiave_ripetuta", R"({"a":1,"a":1})", Posizioni::al_piu, false, {}},
        CasoRecord{"chiave_maiuscola_e_altra", R"({"A":1})", Posizioni::al_piu, true, {-1, -1, -1}},
        CasoRecord{"array_corto", "[1,2]", Posizioni::al_piu, true, {1, 2, -1}},
        CasoRecord{"array_vuoto", "[]", Posizioni::al_piu, true, {-1, -1, -1}},
        CasoRecord{"array_lungo", "[1,2,3,4]", Posizioni::al_piu, false, {}},
        CasoRecord{"array_esatto", "[1,2,3]", Posizioni::esattamente, true, {1, 2, 3}},
        CasoRecord{"array_non_esatto", "[1,2]", Posizioni::esattamente, false, {}},
        CasoRecord{"stringa", "\"a\"", Posizioni::al_piu, false, {}},
        CasoRecord{"null", "null", Posizioni::al_piu, false, {}}),
    [](const auto& caso) { return std::string(caso.param.nome); });

TEST(JsonLeggi, TipiRichiestiEOpzionali) {
  auto v = analizza(R"([null, 7, "s", true, 1.5])");
  ASSERT_TRUE(v);
  // These point into v, which must outlive them and keep its elements where they are.
  const Valore* nullo = &v->elementi[0];
  const Valore* sette = &v->elementi[1];
  const Valore* esse = &v->elementi[2];
  const Valore* vero = &v->elementi[3];
  const Valore* decimale = &v->elementi[4];

  EXPECT_EQ(leggi_stringa(esse).value(), "s");
  // nullptr means that the field is missing, nullo that it is present and null. A required string
  // refuses both.
  EXPECT_FALSE(leggi_stringa(nullptr));
  EXPECT_FALSE(leggi_stringa(nullo));
  EXPECT_FALSE(leggi_stringa(sette));

  EXPECT_EQ(leggi_intero(sette).value(), 7);
  // A number with a fraction is refused, not rounded.
  EXPECT_FALSE(leggi_intero(decimale));
  EXPECT_FALSE(leggi_intero(esse));

  EXPECT_TRUE(leggi_booleano(vero).value());
  EXPECT_FALSE(leggi_booleano(nullo));
  // The second argument is the default for a missing field only; a field of the wrong type is
  // still an error.
  EXPECT_TRUE(leggi_booleano(nullptr, true).value());
  EXPECT_FALSE(leggi_booleano(nullptr, false).value());
  EXPECT_FALSE(leggi_booleano(nullo, true));  // null is not a missing field
  EXPECT_FALSE(leggi_booleano(sette, true));

  // The optional readers treat missing and null alike, giving an empty optional, but a value of
  // another type remains an error.
  EXPECT_EQ(leggi_stringa_opzionale(nullptr).value(), std::nullopt);
  EXPECT_EQ(leggi_stringa_opzionale(nullo).value(), std::nullopt);
  EXPECT_EQ(leggi_stringa_opzionale(esse).value(), "s");
  EXPECT_FALSE(leggi_stringa_opzionale(vero));

  EXPECT_EQ(leggi_intero_opzionale(nullo).value(), std::nullopt);
  EXPECT_EQ(leggi_intero_opzionale(sette).value(), 7);
  EXPECT_FALSE(leggi_intero_opzionale(decimale));
}

// The slash, 0x7F and characters beyond ASCII are written as they are. The byte FF is not valid
// UTF-8 and becomes U+FFFD, the bytes EF BF BD.
TEST(JsonStringa, EscapaSoloVirgoletteBarraEControlli) {
  const struct {
    std::string testo;
    std::string atteso;
  } casi[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/", R"("/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f"s, R"("\u0001\u001f")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.atteso);
    EXPECT_EQ(stringa_json(c.testo), c.atteso);
    // What is written reads back as the (repaired) text.
    auto riletto = analizza(c.atteso);
    ASSERT_TRUE(riletto) << riletto.error();
    // Compares the rewritten form and not c.testo, since the case with FF reads back as its
    // replacement and no longer equals the input.
    EXPECT_EQ(stringa_json(riletto->testo), c.atteso);
  }
}

TEST(JsonCompatto, ChiaviInOrdineDiByteSenzaSpazi) {
  // The list after "a" becomes an array because its first element is not a string; a list made
  // only of pairs that begin with a string becomes an object. The expected order follows byte
  // values: Z is 5A, a is 61, b is 62, and the accented letter starts with C3.
  nlohmann::json oggetto = {{"b", 1}, {"a", {true, nullptr}}, {"\xC3\xA9", "x"}, {"Z", "y\n"}};
  EXPECT_EQ(compatto(oggetto), "{\"Z\":\"y\\n\",\"a\":[true,null],\"b\":1,\"\xC3\xA9\":\"x\"}");
  EXPECT_EQ(compatto(nlohmann::json::object()), "{}");
  // Ill-formed UTF-8 never throws.
  EXPECT_EQ(compatto(nlohmann::json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace qoz::json_rigido
