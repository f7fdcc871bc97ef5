/*
 * Checks that decodifica_base64 takes strict Base64 alone: each row pairs a text with its bytes,
 * or with nullopt where padding, spare bits or a foreign character break the rules.
 */
#include "agente/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace qoz {
namespace {

using namespace std::string_literals;

TEST(Base64, DecodificaRigorosa) {
  // Zg== holds 011001 100000: eight bits make f and the four left over are zero. In Zh== the
  // second digit is 100001, so a spare bit is set and the text is refused.
  const struct {
    const char* testo;
    std::optional<std::string> atteso;
  } casi[] = {
      // RFC 4648, section 10.
      {"", ""s},
      {"Zg==", "f"s},
      {"Zm8=", "fo"s},
      {"Zm9v", "foo"s},
      {"Zm9vYg==", "foob"s},
      {"Zm9vYmE=", "fooba"s},
      {"Zm9vYmFy", "foobar"s},
      {"+/+/", "\xFB\xFF\xBF"s},
      {"AAAA", "\0\0\0"s},
      // Padding required and canonical.
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zm8", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zm=v", std::nullopt},
      {"=Zm9", std::nullopt},
      // Spare bits must be zero.
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      // Other characters, white space included.
      {"Zm9v\n", std::nullopt},
      {"Zm9v YmFy", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm9\tv", std::nullopt},
      {"Zm9-", std::nullopt},
      {"Zm9_", std::nullopt},
      {"Zm9.", std::nullopt},
      {"Zm\xC3\xA8", std::nullopt},
  };
  for (const auto& c : casi) EXPECT_EQ(decodifica_base64(c.testo), c.atteso) << c.testo;
  // As a const char* this text would end at the null and pass as Zm9v; the string literal keeps
  // all nine characters.
  EXPECT_EQ(decodifica_base64("Zm9v\0YmE="s), std::nullopt);
}

}  // namespace
}  // namespace qoz
