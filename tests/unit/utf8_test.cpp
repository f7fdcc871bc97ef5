/*
 * Checks UTF-8 validation and repair on the same byte strings, where valid text must come back
 * unchanged.
 */
#include "piattaforma/utf8.h"

#include <gtest/gtest.h>

namespace qoz::piattaforma {
namespace {

TEST(Utf8, ValiditaERiparazione) {
  struct Caso {
    std::string byte;
    bool valido;
    std::string riparato;
  };
  // U+FFFD in UTF-8, put in once for each maximal invalid part: C0 AF gives two because neither
  // byte can start a sequence, while the cut-off E2 82 gives one.
  const std::string R = "\xEF\xBF\xBD";
  const Caso casi[] = {
      {"", true, ""},
      {"Citt\xC3\xA0", true, "Citt\xC3\xA0"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + R + "b"},
      {"\xC0\xAF", false, R + R},                  // overlong
      {"\xED\xA0\x80", false, R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xE2\x82", false, R},                      // truncated: one maximal subpart
      {"\xE2\x82"
       "A",
       false, R + "A"},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(utf8_valido(c.byte), c.valido) << c.byte;
    EXPECT_EQ(utf8_ripara(c.byte), c.riparato) << c.byte;
  }
}

}  // namespace
}  // namespace qoz::piattaforma
