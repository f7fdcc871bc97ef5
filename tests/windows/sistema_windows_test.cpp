// Windows-only cases of the system adapter: UTF-16, error texts, the registry readers and the
// argument quoting that CommandLineToArgvW reads back.
#include "piattaforma/windows/sistema_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

#include "piattaforma/windows/testo_largo.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_windows {
namespace {

using namespace std::string_literals;

// The strict conversions give nullopt on malformed input, while stretto_riparato() puts U+FFFD,
// the bytes EF BF BD, in place of each unpaired surrogate. U+1F600 is a proper pair in UTF-16 and
// becomes four bytes in UTF-8.
TEST(TestoLargo, Utf16ConSurrogatiSpaiati) {
  EXPECT_EQ(stretto(L"città \U0001F600"), "città \xF0\x9F\x98\x80");
  const std::wstring spaiato{L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(stretto(spaiato), std::nullopt);
  // The literal is split because a hex escape takes every hex digit that follows: \xBDb would be
  // read as one escape.
  EXPECT_EQ(stretto_riparato(spaiato),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(stretto_riparato(std::wstring(1, static_cast<wchar_t>(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(largo("\xF0\x9F\x98\x80"), std::wstring(L"\U0001F600"));
  // C0 AF is an overlong form of the slash, which UTF-8 forbids.
  EXPECT_EQ(largo("\xC0\xAF"), std::nullopt);
}

TEST(TestoLargo, ErroreDelSistemaSenzaFineRiga) {
  // ERROR_FILE_NOT_FOUND is 2. The message before the suffix depends on the system's language, so
  // the test asks only that there is one and that it holds no line break.
  const std::string testo = testo_errore_os(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(testo.ends_with(" (os error 2)")) << testo;
  EXPECT_GT(testo.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(testo.find_first_of("\r\n"), std::string::npos);
}

TEST(SistemaWindows, CartellaDatiLocaliDalSistema) {
  const auto cartella = SistemaWindows().cartella_dati_locali();
  ASSERT_TRUE(cartella);
  EXPECT_TRUE(cartella->is_absolute()) << cartella->string();
}

TEST(SistemaWindows, MemoriaTotaleLetta) {
  const auto byte = SistemaWindows().memoria_totale_byte();
  ASSERT_TRUE(byte);
  EXPECT_GT(*byte, 0u);
}

// A key of its own under HKEY_CURRENT_USER, standing for both roots; removed at the end.
class Registro : public testing::Test {
 protected:
  // The random number gives each test a key of its own, so values left by one cannot be seen by
  // another. EXPECT is used because gtest's ASSERT macros cannot return from a constructor.
  Registro() {
    percorso_ = L"Software\\QozProva\\" + std::to_wstring(std::random_device{}());
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, percorso_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &radice_, nullptr),
              ERROR_SUCCESS);
  }
  ~Registro() override {
    RegCloseKey(radice_);
    RegDeleteTreeW(HKEY_CURRENT_USER, percorso_.c_str());
  }

  // Missing keys along the path are created too, so a test can pass a deep path at once. The
  // handle belongs to the fixture, and TearDown() closes it.
  HKEY crea(const std::wstring& sotto) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(radice_, sotto.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    aperte_.push_back(k);
    return k;
  }
  // Writes exactly the characters given and adds no closing NUL, so a test decides whether the
  // stored text has one, several or none. A failed ASSERT leaves only this helper, not the calling
  // test.
  static void valore(HKEY k, const wchar_t* nome, DWORD tipo, const std::wstring& testo) {
    ASSERT_EQ(RegSetValueExW(k, nome, 0, tipo, reinterpret_cast<const BYTE*>(testo.data()),
                             static_cast<DWORD>(testo.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // Runs before the destructor, so the subkeys are closed before the tree is deleted.
  void TearDown() override {
    for (HKEY k : aperte_) RegCloseKey(k);
  }
  // Both roots are the same key, so whatever a test writes is found through either one.
  SistemaWindows sistema() const { return SistemaWindows(RadiciRegistro{radice_, radice_}); }

  HKEY radice_ = nullptr;
  std::wstring percorso_;
  std::vector<HKEY> aperte_;
};

TEST_F(Registro, ValoriDiTestoSecondoIlTipo) {
  const HKEY k = crea(L"valori");
  // Two NULs are stored after the text, and neither may reach the result.
  valore(k, L"sz", REG_SZ, std::wstring(L"ciao\0\0", 6));
  valore(k, L"expand", REG_EXPAND_SZ, L"%SystemRoot%\\x");
  // The NUL between the strings becomes a newline, and those at the end add no empty lines.
  valore(k, L"multi", REG_MULTI_SZ, std::wstring(L"uno\0due\0\0", 9));
  // A high surrogate at the very end, with nothing after it and no stored NUL: the reader must
  // repair it rather than reject the value.
  valore(k, L"spaiato", REG_SZ, std::wstring{L'a', static_cast<wchar_t>(0xDBFF)});
  // 3000 characters are 6000 bytes in the registry, enough to show up a reader that cuts long
  // values short.
  valore(k, L"lungo", REG_SZ, std::wstring(3000, L'è'));
  const DWORD numero = 7;
  ASSERT_EQ(RegSetValueExW(k, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&numero),
                           sizeof numero),
            ERROR_SUCCESS);
  EXPECT_EQ(testo_registro(k, L"sz"), "ciao");
  EXPECT_EQ(testo_registro(k, L"expand"), "%SystemRoot%\\x");  // not expanded
  EXPECT_EQ(testo_registro(k, L"multi"), "uno\ndue");
  EXPECT_EQ(testo_registro(k, L"spaiato"), "a\xEF\xBF\xBD");
  EXPECT_EQ(testo_registro(k, L"lungo"), [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "è";
    return s;
  }());
  // A value of another type reads the same as a missing one: nullopt, not the number as text.
  EXPECT_EQ(testo_registro(k, L"dword"), std::nullopt);
  EXPECT_EQ(testo_registro(k, L"manca"), std::nullopt);
}

TEST_F(Registro, InfoSistemaEProcessore) {
  EXPECT_EQ(sistema().info_sistema(), std::nullopt);  // no CurrentVersion key
  EXPECT_EQ(sistema().nome_processore(), std::nullopt);
  const HKEY v = crea(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  valore(v, L"ProductName", REG_SZ, L"Windows 10 Pro");
  valore(v, L"CurrentBuild", REG_SZ, L"22631");
  const auto info = sistema().info_sistema();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->nome_prodotto, "Windows 10 Pro");
  EXPECT_EQ(info->build_corrente, "22631");
  // DisplayVersion was never written, and one missing value leaves its own field empty without
  // losing the others.
  EXPECT_EQ(info->versione_visualizzata, std::nullopt);
  const HKEY p = crea(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
  valore(p, L"ProcessorNameString", REG_SZ, L"  CPU X  ");
  EXPECT_EQ(sistema().nome_processore(), "  CPU X  ");  // the agent trims it
}

TEST_F(Registro, VociDisinstallazioneInOrdineDiEnumerazione) {
  // With no Uninstall key the whole list is nullopt, which differs from a list with entries in it.
  EXPECT_EQ(sistema().voci_disinstallazione(), std::nullopt);
  const std::wstring base = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const HKEY a = crea(base + L"Alfa");
  valore(a, L"Publisher", REG_SZ, L"Corvanta");
  valore(a, L"DisplayName", REG_SZ, L"Alfa Pro");
  valore(a, L"DisplayVersion", REG_SZ, L"1.2");
  // A subkey without values still makes an entry, with its key name and empty optional fields.
  crea(base + L"Beta");
  const auto voci = sistema().voci_disinstallazione();
  ASSERT_TRUE(voci);
  ASSERT_EQ(voci->size(), 2u);
  EXPECT_EQ((*voci)[0].chiave, "Alfa");
  EXPECT_EQ((*voci)[0].editore, "Corvanta");
  EXPECT_EQ((*voci)[0].nome_visualizzato, "Alfa Pro");
  EXPECT_EQ((*voci)[0].versione_visualizzata, "1.2");
  EXPECT_EQ((*voci)[1].chiave, "Beta");
  EXPECT_EQ((*voci)[1].editore, std::nullopt);
}

// CommandLineToArgvW returns the array and its strings in one block, so the words are copied out
// before the single LocalFree().
std::vector<std::wstring> riletti(const std::wstring& riga) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(riga.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + n);
  LocalFree(argv);
  return out;
}

TEST(Quotatura, CommandLineToArgvWRileggeOgniArgomento) {
  // Backslashes are special only before a quote. The two in barre\\"e must be written as five,
  // twice two plus one for the quote, while those before the space in the eleventh case stay two.
  // The empty argument needs a pair of quotes or it would vanish.
  const std::vector<std::wstring> casi = {
      L"/S",   L"",   L"due parole", L"virgo\"letta", L"barra\\",   L"barre\\\\\"e",
      L"\\\\", L"\t", L"a\\b",       L"\"",           L"fine\\\\ ", L"--nascosto",
  };
  // The program goes first because CommandLineToArgvW reads the first word by rules of its own;
  // unquoted, it would break at the space in Program Files.
  std::wstring riga = argomento_quotato(L"C:\\Program Files\\x.exe", true);
  for (const auto& a : casi) riga += L" " + argomento_quotato(a);
  const auto argv = riletti(riga);
  ASSERT_EQ(argv.size(), casi.size() + 1);
  EXPECT_EQ(argv[0], L"C:\\Program Files\\x.exe");
  for (std::size_t i = 0; i < casi.size(); ++i) EXPECT_EQ(argv[i + 1], casi[i]) << i;
}

TEST(SistemaWindows, InstallatoreMancanteDaErroreDelSistema) {
  finti::CartellaTemporanea cartella;
  // The folder exists but the file does not, so the failure comes from the system and carries its
  // error number.
  const auto esito = SistemaWindows().avvia_installatore(cartella.percorso() / "manca.exe", {"/S"});
  ASSERT_FALSE(esito);
  EXPECT_NE(esito.error().find(" (os error "), std::string::npos) << esito.error();
  // The s suffix keeps the inner NUL, where a plain literal would end at "a".
  EXPECT_FALSE(SistemaWindows().avvia_installatore(cartella.percorso() / "x.exe", {"a\0b"s}));
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
