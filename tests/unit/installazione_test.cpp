/*
 * Checks the text helpers around an installation: making names fit for a file, trimming white
 * space, composing the signed message, and the fixed arguments and error text. Each test compares
 * plain return values, so no installer is started and the tests can run in any order.
 */
#include "agente/installazione.h"

#include <gtest/gtest.h>

#include <string>

#include "agente/base64.h"

namespace qoz {
namespace {

using namespace std::string_literals;

// Letters, digits, dots and hyphens stay; any other character in these cases becomes one hyphen,
// counted by character and not by byte. The "s" suffix keeps the NUL in the last case, and the
// split literal stops the escape \xFF from taking in the "b" after it.
TEST(Installazione, NomeSicuro) {
  const struct {
    std::string testo;
    std::string atteso;
  } casi[] = {
      {"1.4.2", "1.4.2"},
      {"2.0-beta+3", "2.0-beta-3"},
      {"", ""},
      {"1.0 \xC3\xA8", "1.0--"},  // a blank and one letter with an accent
      {"\xF0\x9F\x98\x80", "-"},  // one character of four bytes
      {"a/b\\c:d", "a-b-c-d"},
      {"..", ".."},
      {"ABCxyz09", "ABCxyz09"},
      {"a\xFF"
       "b",
       "a-b"},  // an ill-formed byte counts as one character
      {"a\0b"s, "a-b"},
  };
  for (const auto& c : casi) EXPECT_EQ(nome_sicuro(c.testo), c.atteso) << c.testo;
}

TEST(Installazione, NomeDellInstallatore) {
  EXPECT_EQ(nome_installatore({"abc", "1.4.2", "", "", ""}), "abc-1.4.2-setup.exe");
  EXPECT_EQ(nome_installatore({"abc", "2.0-beta+3", "", "", ""}), "abc-2.0-beta-3-setup.exe");
  // An empty version leaves its two separators side by side.
  EXPECT_EQ(nome_installatore({"abc", "", "", "", ""}), "abc--setup.exe");
  // The name is cleaned as well as the version: the colon and the backslash give two hyphens, the
  // slash one.
  EXPECT_EQ(nome_installatore({"C:\\x/y", "1", "", "", ""}), "C--x-y-1-setup.exe");
}

TEST(Installazione, SpaziUnicodeTolti) {
  const struct {
    std::string testo;
    std::string atteso;
  } casi[] = {
      {"abc=\n", "abc="},
      {"\r\n\t abc= \v\f", "abc="},
      {"\xC2\xA0"
       "abc\xE3\x80\x80",
       "abc"},  // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xE2\x80\xA8"
       "a b\xC2\x85",
       "a b"},  // LINE SEPARATOR, NEXT LINE
      {"\xE2\x80\x8B"
       "abc",
       "\xE2\x80\x8B"
       "abc"},  // ZERO WIDTH SPACE is not white space
      {" \n ", ""},
      {"", ""},
      {"\xFF abc", "\xFF abc"},
  };
  for (const auto& c : casi) EXPECT_EQ(senza_spazi_unicode(c.testo), c.atteso) << c.testo;
}

TEST(Installazione, MessaggioFirmatoComeRicevuto) {
  // The first, second and fourth fields are joined with "|", and the blank before 1.0 survives.
  // Trimming here would change the bytes that the signature covers.
  EXPECT_EQ(messaggio_firmato({"abc", " 1.0", "https://x", "AB", "f"}), "abc| 1.0|AB");
  EXPECT_EQ(messaggio_firmato({}), "||");
}

TEST(Installazione, TestiFissi) {
  // The comparison is element by element, so the order of the arguments matters too.
  EXPECT_EQ(argomenti_installazione(),
            (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "--nascosto"}));
  EXPECT_EQ(errore_avvio_installazione("No such file or directory (os error 2)"),
            "non riesco ad avviare l'installazione: No such file or directory (os error 2)");
  // This is 1 GiB, 1024 * 1024 * 1024 bytes.
  EXPECT_EQ(LIMITE_SCARICAMENTO, 1'073'741'824u);
}

}  // namespace
}  // namespace qoz
