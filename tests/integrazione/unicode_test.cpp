// The agent's generated Unicode tables against ICU, for every code point: both builds (with
// and without ICU) must give the same slugs and the same trimmed texts.
#include "agente/unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace qoz {
namespace {

std::u32string minuscolo_icu(std::u32string_view s) {
  icu::UnicodeString u;
  for (char32_t c : s) u.append(static_cast<UChar32>(c));
  u.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (std::int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    out.push_back(static_cast<char32_t>(u.char32At(i)));
  }
  return out;
}

bool surrogato(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(UnicodeIcu, OgniCodicePuntoHaLaStessaMinuscolaELoStessoSpazio) {
  int diversi = 0;
  for (char32_t c = 0; c <= 0x10FFFF && diversi < 20; ++c) {
    if (surrogato(c)) continue;
    const std::u32string uno(1, c);
    if (unicode::minuscolo(uno) != minuscolo_icu(uno)) {
      ADD_FAILURE() << "minuscola di U+" << std::hex << static_cast<std::uint32_t>(c);
      ++diversi;
    }
    if (unicode::spazio_bianco(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) {
      ADD_FAILURE() << "spazio U+" << std::hex << static_cast<std::uint32_t>(c);
      ++diversi;
    }
  }
}

// The final sigma depends on its neighbours: every code point is tried before and after it,
// and after it behind a cased letter.
TEST(UnicodeIcu, SigmaFinaleComeIcuAccantoAOgniCodicePunto) {
  int diversi = 0;
  for (char32_t c = 0; c <= 0x10FFFF && diversi < 20; ++c) {
    if (surrogato(c)) continue;
    for (const std::u32string& s : {std::u32string{c, U'Σ'}, std::u32string{U'A', U'Σ', c},
                                    std::u32string{U'A', c, U'Σ'}, std::u32string{U'Σ', c}}) {
      if (unicode::minuscolo(s) != minuscolo_icu(s)) {
        ADD_FAILURE() << "sigma accanto a U+" << std::hex << static_cast<std::uint32_t>(c);
        ++diversi;
      }
    }
  }
}

TEST(UnicodeIcu, CasiSpeciali) {
  for (const std::u32string s :
       {U"İstanbul", U"ΟΔΟΣ ΟΔΟΣ.", U"ΣΑ", U"Σ", U"AΣ'Σ", U"ǅ", U"ΆΣ\u0301 x", U"ẞ"}) {
    EXPECT_EQ(unicode::minuscolo(s), minuscolo_icu(s));
  }
}

TEST(Unicode, UtfOttoMalformatoDiventaSostitutoPerSottoparteMassimale) {
  EXPECT_EQ(unicode::da_utf8("a\xE2\x82"
                             "b\xF0\x9F\x98\x80\xC0\xAF"),
            (std::u32string{U'a', 0xFFFD, U'b', 0x1F600, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(unicode::a_utf8(unicode::da_utf8("x\xE2\x80\x83y")), "x\xE2\x80\x83y");
}

TEST(Unicode, SenzaSpaziFermaAlMalformato) {
  EXPECT_EQ(unicode::senza_spazi("\xE3\x80\x80 a b\xC2\x85\t"), "a b");
  EXPECT_EQ(unicode::senza_spazi("\x80 a \xE3\x80"), "\x80 a \xE3\x80");
  EXPECT_EQ(unicode::senza_spazi(" \xE2\x80\x83 "), "");
}

}  // namespace
}  // namespace qoz
