/*
 * Checks how dati_macchina turns raw system values into a name, system, processor and memory size,
 * and how programmi_installati turns uninstall entries into a sorted program list. The table tests
 * fill a finti::SistemaFinto created afresh for each row, so no value leaks from one case to the
 * next, then compare the result with the expected one. The program tests go through voce and
 * programmi_da, which build the entries and load them into such a fake. slug_da_nome and
 * json_macchina need no system and are called directly.
 */
#include "agente/macchina.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sistema_finto.h"

namespace qoz {
namespace {

using piattaforma::InfoSistema;
using piattaforma::VoceDisinstallazione;
using std::nullopt;
using std::optional;
using std::string;

// The ull suffix makes products in the memory table 64-bit: 4294967295 * GiB is just under 2^62
// and would overflow a 32-bit type.
constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

TEST(DatiMacchina, NomeDelComputer) {
  struct Caso {
    optional<string> computername;
    optional<string> host;
    string atteso;
  };
  // COMPUTERNAME comes first, then the host name, then the fixed "PC". Emptiness is judged
  // differently for the two sources: an empty COMPUTERNAME is kept as the name, while an empty
  // host falls through to "PC". Invalid UTF-8 makes either source count as absent.
  const Caso casi[] = {
      {nullopt, nullopt, "PC"},
      {"", "portatile", ""},                          // set but empty: stays empty
      {"  UFFICIO-1 ", "portatile", "  UFFICIO-1 "},  // unchanged, not trimmed
      {"Città", nullopt, "Città"},
      {nullopt, "portatile", "portatile"},
      {nullopt, "", "PC"},
      {"\xFF", "portatile", "portatile"},  // not UTF-8: as if unset
      {nullopt, "host\xC0", "PC"},
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto s;
    // The variable is left untouched for nullopt, because setting it to "" is a separate case with
    // a different result.
    if (c.computername) s.imposta_variabile("COMPUTERNAME", *c.computername);
    s.host = c.host;
    EXPECT_EQ(dati_macchina(s).nome, c.atteso)
        << c.computername.value_or("<unset>") << " / " << c.host.value_or("<none>");
  }
}

TEST(DatiMacchina, NomeDelSistema) {
  struct Caso {
    optional<InfoSistema> info;
    string atteso;
  };
  // Holds the product name at "Windows 10 Pro", so a "Windows 11" in the expected text can come
  // from nothing but the build number.
  const auto pro = [](optional<string> build, optional<string> display = "23H2") {
    return InfoSistema{"Windows 10 Pro", std::move(build), std::move(display)};
  };
  // A build of 22000 or more turns "Windows 10" into "Windows 11" wherever it occurs in the name;
  // 21999 leaves it alone. The build must be one optional "+" followed by ASCII digits to the very
  // end and must fit 32 bits, so "+22000" and "022631" count while "22000 " and "22000.1" do not.
  // A missing name becomes plain "Windows", even with build 22631. A missing or empty display
  // version adds nothing.
  const Caso casi[] = {
      {pro("22631"), "Windows 11 Pro 23H2"},
      {pro("19045"), "Windows 10 Pro 23H2"},
      {pro("22000"), "Windows 11 Pro 23H2"},
      {pro("21999"), "Windows 10 Pro 23H2"},
      {pro("+22000"), "Windows 11 Pro 23H2"},
      {pro("022631"), "Windows 11 Pro 23H2"},
      {pro("4294967295"), "Windows 11 Pro 23H2"},
      {pro("4294967296"), "Windows 10 Pro 23H2"},  // beyond 32 bits
      {pro("22000 "), "Windows 10 Pro 23H2"},
      {pro(" 22000"), "Windows 10 Pro 23H2"},
      {pro("abc"), "Windows 10 Pro 23H2"},
      {pro(""), "Windows 10 Pro 23H2"},
      {pro("+"), "Windows 10 Pro 23H2"},
      {pro("++22000"), "Windows 10 Pro 23H2"},
      {pro("-22000"), "Windows 10 Pro 23H2"},
      {pro("22000.1"), "Windows 10 Pro 23H2"},
      {pro("\xD9\xA2\xD9\xA2\xD9\xA0\xD9\xA0\xD9\xA0"), "Windows 10 Pro 23H2"},  // Arabic-Indic
      {pro(nullopt), "Windows 10 Pro 23H2"},
      {pro("19045", nullopt), "Windows 10 Pro"},  // no trailing space
      {pro("19045", ""), "Windows 10 Pro"},
      {InfoSistema{nullopt, "22631", "23H2"}, "Windows 23H2"},
      {InfoSistema{nullopt, nullopt, nullopt}, "Windows"},
      {InfoSistema{"Windows 10 Home Windows 10", "22621", nullopt}, "Windows 11 Home Windows 11"},
      {InfoSistema{"\u3000Windows 10 Home\u00A0", "19045", nullopt}, "Windows 10 Home"},
      {InfoSistema{"Debian GNU/Linux 12 (bookworm)", nullopt, nullopt},
       "Debian GNU/Linux 12 (bookworm)"},
      {nullopt, "Windows"},  // the key cannot be opened
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto s;
    s.info = c.info;
    // c.info is tested before build_corrente because the last row has no info to dereference.
    EXPECT_EQ(dati_macchina(s).sistema, c.atteso)
        << (c.info && c.info->build_corrente ? *c.info->build_corrente : "<none>");
  }
}

TEST(DatiMacchina, ProcessoreSenzaSpaziUnicode) {
  struct Caso {
    optional<string> processore;
    string atteso;
  };
  // The trimmed set is Unicode White_Space, not just ASCII: U+00A0, U+3000, U+2003, U+0085 and
  // U+2028 go from the ends, whereas U+200B and U+FEFF lack that property. Text made of spaces
  // alone ends up empty, the same result as a missing processor.
  const Caso casi[] = {
      {"   Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", "Intel(R) Core(TM) i7-1165G7 @ 2.80GHz"},
      {"\t AMD Ryzen 7  5800X \r\n", "AMD Ryzen 7  5800X"},  // inner spaces kept
      {"\u00A0\u3000\u2003AMD\u0085\u2028", "AMD"},
      {"\u200B"
       "ARM\uFEFF",
       "\u200B"
       "ARM\uFEFF"},  // not White_Space: kept
      {"  \u00A0 ", ""},
      {"", ""},
      {nullopt, ""},
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto s;
    s.processore = c.processore;
    EXPECT_EQ(dati_macchina(s).processore, c.atteso) << c.processore.value_or("<none>");
  }
}

TEST(DatiMacchina, MemoriaInGiBArrotondati) {
  struct Caso {
    optional<std::uint64_t> byte;
    std::uint32_t atteso;
  };
  // 16 GiB less 300 MiB is about 15.7 GiB and gives 16. Exactly 1.5 GiB gives 2 and one byte less
  // gives 1. The result has 32 bits, so 4294967295.5 GiB, which would round to 4294967296, stays
  // at 4294967295 instead of wrapping to 0. Unknown memory reads as 0.
  const Caso casi[] = {
      {8589934592ull, 8},
      {16 * GiB - 300 * MiB, 16},  // nearest, not the whole part
      {GiB + GiB / 2, 2},          // halves away from zero
      {GiB + GiB / 2 - 1, 1},
      {GiB / 2, 1},
      {GiB / 2 - 1, 0},
      {0, 0},
      {nullopt, 0},
      {4294967295ull * GiB, 4294967295u},
      {4294967295ull * GiB + GiB / 2, 4294967295u},  // rounds to 2^32: clamped
      {UINT64_MAX, 4294967295u},
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto s;
    s.memoria = c.byte;
    EXPECT_EQ(dati_macchina(s).ramGb, c.atteso) << (c.byte ? std::to_string(*c.byte) : "<none>");
  }
}

TEST(DatiMacchina, JsonConINomiDeiCampi) {
  const Macchina m{"UFFICIO", "Windows 11 Pro 23H2", "Intel", 4294967295u};
  // The keys come out in alphabetical order, not in the field order of Macchina, because
  // nlohmann::json keeps object keys sorted. The largest 32-bit value shows that ramGb is written
  // as an unsigned number.
  EXPECT_EQ(json_macchina(m).dump(), R"({"nome":"UFFICIO","processore":"Intel","ramGb":4294967295,)"
                                     R"("sistema":"Windows 11 Pro 23H2"})");
}

TEST(SlugDaNome, Regola) {
  struct Caso {
    string nome;
    string atteso;
  };
  // The order of steps matters: lower-case, replace each character other than a-z and 0-9 with one
  // "-", trim "-" from both ends, then cut to 40. "Città Viva" has two such characters in a row
  // and gives "citt--viva". With 39 x's followed by " y", the cut drops the y and leaves the "-"
  // at the end, since no second trim follows.
  const Caso casi[] = {
      {"QOZ Account", "qoz-account"},
      {"Foto & Video 2.0", "foto---video-2-0"},
      {"Città Viva", "citt--viva"},
      {" (Beta) ", "beta"},
      {"(…) !!", ""},
      {"", ""},
      {"---abc---", "abc"},
      {"İstanbul", "i-stanbul"},  // İ lower-cases to i + U+0307
      {"\u212A9", "k9"},          // KELVIN SIGN lower-cases to k
      {"a\U0001F600b", "a-b"},    // one "-" per character, also outside the BMP
      {"Straße", "stra-e"},
      {"ΑΒΓ 2", "2"},
      {string(45, 'A'), string(40, 'a')},
      {"  " + string(40, 'b') + "c", string(40, 'b')},  // cut after trimming
      {string(39, 'x') + " y", string(39, 'x') + "-"},  // may end with "-"
  };
  for (const Caso& c : casi) EXPECT_EQ(slug_da_nome(c.nome), c.atteso) << c.nome;
}

VoceDisinstallazione voce(string chiave, optional<string> editore, optional<string> nome,
                          optional<string> versione) {
  return {std::move(chiave), std::move(editore), std::move(nome), std::move(versione)};
}

// Sets voci even when the list is empty, which differs from a fake whose voci was left unset.
std::vector<ProgrammaInstallato> programmi_da(std::vector<VoceDisinstallazione> voci) {
  finti::SistemaFinto s;
  s.voci = std::move(voci);
  return programmi_installati(s);
}

TEST(ProgrammiInstallati, FiltroEditore) {
  struct Caso {
    optional<string> editore;
    bool preso;
  };
  // The publisher needs to contain "corvanta" anywhere, ignoring case. "İCORVANTA" checks that the
  // match survives a lower-casing that turns one character into two.
  const Caso casi[] = {
      {"Corvanta S.r.l.", true},
      {"CORVANTA S.p.A.", true},
      {"cOrVaNtA", true},
      {"Édition Corvanta Italia", true},
      {"İCORVANTA", true},
      {"ÀCorvantaÀ", true},
      {"Corvant a", false},
      {"ＣＯＲＶＡＮＴＡ", false},  // full width: a different letter, not folded
      {"Altra Ditta", false},
      {"", false},
      {nullopt, false},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(programmi_da({voce("k", c.editore, "Prog", "1.0")}).size(), c.preso ? 1u : 0u)
        << c.editore.value_or("<none>");
  }
}

TEST(ProgrammiInstallati, ValoriDellaVoce) {
  struct Caso {
    VoceDisinstallazione voce;
    optional<ProgrammaInstallato> atteso;
  };
  // The key name replaces a missing display name but not an empty one: key "Prog" with name ""
  // still has an empty slug and is dropped. A missing or empty version drops the entry too. Name
  // and version keep their outer spaces, although the slug loses them.
  const Caso casi[] = {
      {voce("{GUID}", "Corvanta", "QOZ Account", "0.3.1"),
       ProgrammaInstallato{"qoz-account", "QOZ Account", "0.3.1"}},
      {voce("Foto & Video 2.0", "Corvanta", nullopt, "2.0"),  // the key name stands in
       ProgrammaInstallato{"foto---video-2-0", "Foto & Video 2.0", "2.0"}},
      {voce("k", "Corvanta", " Città Viva ", " 1.2 "),  // taken as stored
       ProgrammaInstallato{"citt--viva", " Città Viva ", " 1.2 "}},
      {voce("k", "Corvanta", "Prog", nullopt), nullopt},
      {voce("k", "Corvanta", "Prog", ""), nullopt},
      {voce("k", "Corvanta", "(!!)", "1.0"), nullopt},  // empty slug
      {voce("Prog", "Corvanta", "", "1.0"), nullopt},   // empty name is a name
  };
  for (const Caso& c : casi) {
    const auto programmi = programmi_da({c.voce});
    if (c.atteso) {
      // Stops the test on a wrong size, since programmi[0] would otherwise read past the end.
      ASSERT_EQ(programmi.size(), 1u) << c.voce.chiave;
      EXPECT_EQ(programmi[0], *c.atteso);
    } else {
      EXPECT_TRUE(programmi.empty()) << c.voce.chiave;
    }
  }
}

TEST(ProgrammiInstallati, NessunaVoce) {
  EXPECT_TRUE(programmi_da({}).empty());
  finti::SistemaFinto s;  // the entries cannot be opened
  EXPECT_TRUE(programmi_installati(s).empty());
}

TEST(ProgrammiInstallati, OrdineStabilePerByte) {
  // Names sort by raw bytes: "Beta" and "Zeta" precede lower-case names, "bet" precedes "beta",
  // and "Àlfa" comes last because its first byte is 0xC3. The three "beta" entries keep their
  // input order 1, 6, 9, and entry 3 is filtered out by its publisher.
  const auto programmi = programmi_da({
      voce("1", "Corvanta", "beta", "1"),
      voce("2", "Corvanta", "Beta", "2"),
      voce("3", "Altri", "Aaa", "3"),
      voce("4", "Corvanta", "Àlfa", "4"),
      voce("5", "Corvanta", "alfa", "5"),
      voce("6", "Corvanta", "beta", "6"),
      voce("7", "Corvanta", "bet", "7"),
      voce("8", "Corvanta", "Zeta", "8"),
      voce("9", "Corvanta", "beta", "9"),
  });
  std::vector<string> ordine;
  // Each version is unique here, so the joined text tells equal names apart and exposes a sort
  // that is not stable.
  for (const auto& p : programmi) ordine.push_back(p.nome + "=" + p.versione);
  EXPECT_EQ(ordine, (std::vector<string>{"Beta=2", "Zeta=8", "alfa=5", "bet=7", "beta=1", "beta=6",
                                         "beta=9", "Àlfa=4"}));
}

}  // namespace
}  // namespace qoz
