// The installer start read back by a stand-in program (qoz_argv_prova.exe, built beside this
// test) that records the arguments it received.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/windows/sistema_windows.h"
#include "piattaforma/windows/testo_largo.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_windows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A null module means the running executable, so the result does not depend on the current
// directory. n is the length without the closing NUL.
fs::path accanto(const wchar_t* nome) {
  wchar_t percorso[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, percorso, MAX_PATH);
  return fs::path(std::wstring(percorso, n)).parent_path() / nome;
}

TEST(ProcessiWindows, InstallatoreRiceveOgniArgomentoComeDato) {
  finti::CartellaTemporanea cartella;
  // The space and the accented letter below put the program's own path through quoting and UTF-16
  // as well.
  const fs::path sotto = cartella.percorso() / L"cartella con spazi";
  fs::create_directories(sotto);
  const fs::path programma = sotto / L"setup è.exe";
  fs::copy_file(accanto(L"qoz_argv_prova.exe"), programma);
  const fs::path uscita = cartella.percorso() / L"argv.txt";
  SetEnvironmentVariableW(L"QOZ_ARGV_USCITA", uscita.c_str());

  const std::vector<std::string> argomenti = {"/S",   "/UPDATE", "a b",   "q\"x",      "fine\\",
                                              "\\\\", "",        "città", "--nascosto"};
  ASSERT_TRUE(SistemaWindows().avvia_installatore(programma, argomenti));
  // Waits at most 1000 times 10 ms, about 10 s, for the child's file to appear.
  for (int i = 0; i < 1000 && !fs::exists(uscita); ++i) std::this_thread::sleep_for(10ms);
  SetEnvironmentVariableW(L"QOZ_ARGV_USCITA", nullptr);
  ASSERT_TRUE(fs::exists(uscita));

  std::ifstream in(uscita, std::ios::binary);
  std::stringstream byte;
  byte << in.rdbuf();
  const std::string grezzo = byte.str();
  // The file holds raw UTF-16, two bytes to each wchar_t, so the bytes are copied in without
  // conversion.
  std::wstring testo(grezzo.size() / 2, L'\0');
  std::copy_n(grezzo.data(), testo.size() * 2, reinterpret_cast<char*>(testo.data()));
  std::vector<std::string> ricevuti;
  // Every argument ends with a newline, so an empty one still counts: "a\n\nb\n" gives "a", "" and
  // "b". Text after the last newline is dropped.
  for (std::size_t inizio = 0, fine; (fine = testo.find(L'\n', inizio)) != std::wstring::npos;
       inizio = fine + 1) {
    ricevuti.push_back(stretto(std::wstring_view(testo).substr(inizio, fine - inizio)).value());
  }
  ASSERT_EQ(ricevuti.size(), argomenti.size() + 1);
  EXPECT_EQ(fs::path(largo(ricevuti[0]).value()), programma);
  for (std::size_t i = 0; i < argomenti.size(); ++i) EXPECT_EQ(ricevuti[i + 1], argomenti[i]) << i;
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
