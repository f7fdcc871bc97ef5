/*
 * Checks how the automatic start entry is written to and removed from the real registry, under
 * temporary keys. Each test gets an AvvioAutomaticoWindows from avvio(), enables or disables it,
 * and reads the result back with riga(). Enabling writes under the machine root and turns to the
 * user root when that is denied; disabling works on both.
 */
#include "piattaforma/windows/avvio_automatico_windows.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

#include "piattaforma/windows/sistema_windows.h"

namespace qoz::piattaforma::os_windows {
namespace {

constexpr const wchar_t* RUN = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVATI =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The spaces in the path are what make the quoting test meaningful.
constexpr const wchar_t* PROGRAMMA = L"C:\\Program Files\\QOZ Account\\qoz-account.exe";

// Two keys of their own under HKEY_CURRENT_USER stand for the machine and the user roots;
// writing under the machine one can be denied (Wine checks no registry access rights).
class AvvioWindows : public testing::Test {
 protected:
  AvvioWindows() {
    // The random suffix keeps runs from meeting each other's keys.
    base_ = L"Software\\QozProva\\avvio" + std::to_wstring(std::random_device{}());
    macchina_ = crea(base_ + L"\\macchina", KEY_ALL_ACCESS);
    utente_ = crea(base_ + L"\\utente", KEY_ALL_ACCESS);
  }
  ~AvvioWindows() override {
    // Handles go first, because a deleted key disappears only when its last handle is closed.
    for (HKEY k : aperte_) RegCloseKey(k);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  HKEY crea(const std::wstring& percorso, REGSAM accesso) {
    HKEY k = nullptr;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, percorso.c_str(), 0, nullptr, 0, accesso, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    aperte_.push_back(k);
    return k;
  }
  // Any failure to read, including a missing key or value, comes back as nullopt.
  static std::optional<std::wstring> riga(HKEY radice, const wchar_t* chiave = RUN) {
    wchar_t dati[1024];
    DWORD n = sizeof dati;
    DWORD tipo = 0;
    if (RegGetValueW(radice, chiave, L"QOZ Account", RRF_RT_ANY, &tipo, dati, &n) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    // Binary data carries no terminator, so its length comes from n, which counts bytes: two for
    // each wchar_t.
    if (tipo == REG_BINARY) return std::wstring(reinterpret_cast<const wchar_t*>(dati), n / 2);
    return std::wstring(dati);
  }
  AvvioAutomaticoWindows avvio(bool macchina_negata = false) const {
    RadiciAvvio radici{macchina_, utente_};
    if (macchina_negata) {
      radici.apri = [m = macchina_](HKEY radice, const wchar_t* percorso, REGSAM accesso, bool crea,
                                    HKEY* chiave) -> LSTATUS {
        // Refuses only requests for write access on the machine root; reads there and everything
        // on the user root reach the real registry.
        if (radice == m && (accesso & KEY_SET_VALUE) != 0) return ERROR_ACCESS_DENIED;
        return RadiciAvvio::apri_di_sistema(radice, percorso, accesso, crea, chiave);
      };
    }
    return AvvioAutomaticoWindows(L"QOZ Account", L"--nascosto", radici, PROGRAMMA);
  }

  std::wstring base_;
  HKEY macchina_ = nullptr;
  HKEY utente_ = nullptr;
  std::vector<HKEY> aperte_;
};

TEST_F(AvvioWindows, AbilitaSottoLaMacchinaConIlPercorsoQuotato) {
  ASSERT_TRUE(avvio().abilita());
  const auto scritta = riga(macchina_);
  ASSERT_TRUE(scritta);
  EXPECT_EQ(*scritta, L"\"C:\\Program Files\\QOZ Account\\qoz-account.exe\" --nascosto");
  int n = 0;
  // Parses the line as Windows would: without the quotes the path would split at its spaces and
  // give four arguments instead of two.
  wchar_t** argv = CommandLineToArgvW(scritta->c_str(), &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::wstring(argv[0]), PROGRAMMA);
  LocalFree(argv);
  EXPECT_EQ(riga(utente_), std::nullopt);
  // No StartupApproved key: none is created.
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(macchina_, APPROVATI, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(AvvioWindows, StartupApprovedScrittoSoloDoveEsiste) {
  HKEY approvati = nullptr;
  ASSERT_EQ(RegCreateKeyExW(macchina_, APPROVATI, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &approvati, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(approvati);
  ASSERT_TRUE(avvio().abilita());
  // Larger than the expected 12 bytes, so a somewhat longer value fails on its size and not on the
  // read.
  BYTE dati[32];
  DWORD n = sizeof dati;
  DWORD tipo = 0;
  ASSERT_EQ(RegGetValueW(macchina_, APPROVATI, L"QOZ Account", RRF_RT_ANY, &tipo, dati, &n),
            ERROR_SUCCESS);
  EXPECT_EQ(tipo, static_cast<DWORD>(REG_BINARY));
  ASSERT_EQ(n, 12u);
  EXPECT_EQ(dati[0], 0x02);
  for (DWORD i = 1; i < n; ++i) EXPECT_EQ(dati[i], 0) << i;
}

// A denied machine key is not an error for the caller: the entry lands under the user root
// instead.
TEST_F(AvvioWindows, AccessoNegatoAllaMacchinaScriveSottoLUtente) {
  ASSERT_TRUE(avvio(true).abilita());
  EXPECT_EQ(riga(macchina_), std::nullopt);
  EXPECT_TRUE(riga(utente_));
}

// Enabling once normally and once with the machine denied leaves an entry under both roots. The
// last call finds nothing to remove and must still succeed.
TEST_F(AvvioWindows, DisabilitaTogliEntrambiEIlMancanteVaBene) {
  ASSERT_TRUE(avvio().abilita());
  ASSERT_TRUE(avvio(true).abilita());
  ASSERT_TRUE(riga(utente_));
  ASSERT_TRUE(avvio().disabilita());
  EXPECT_EQ(riga(macchina_), std::nullopt);
  EXPECT_EQ(riga(utente_), std::nullopt);
  EXPECT_TRUE(avvio().disabilita());
}

// The denied removal must neither stop the user entry from being removed nor turn the result into
// a failure.
TEST_F(AvvioWindows, DisabilitaPassaOltreLaMacchinaNegata) {
  ASSERT_TRUE(avvio().abilita());
  ASSERT_TRUE(avvio(true).abilita());
  EXPECT_TRUE(avvio(true).disabilita());
  EXPECT_TRUE(riga(macchina_));  // left where it could not be removed
  EXPECT_EQ(riga(utente_), std::nullopt);
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
