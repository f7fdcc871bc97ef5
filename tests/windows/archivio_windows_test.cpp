// The store's concurrency on the real Windows adapter: a reader without the lock never keeps
// a rename from replacing the file, so no change is lost and no read fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agente/archivio.h"
#include "piattaforma/windows/sistema_windows.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_windows {
namespace {

// Wine renames without POSIX semantics: there a file held open cannot be replaced.
bool sotto_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ArchivioWindows, LettoriSenzaBloccoNonFannoPerdereModifiche) {
  if (sotto_wine()) GTEST_SKIP() << "Wine non rinomina con la semantica POSIX";
  finti::CartellaTemporanea tmp;
  SistemaWindows sistema;
  SetEnvironmentVariableW(L"QOZ_STATO", (tmp.percorso() / "stato").c_str());
  constexpr int kFili = 4;
  constexpr int kModifiche = 25;
  salva_stato(sistema, [] {
    Stato s;
    s.ultimoContattoMs = 0;
    return s;
  }());

  std::atomic<bool> fine{false};
  std::atomic<bool> lettura_rotta{false};
  std::thread lettore([&] {
    std::int64_t ultimo = 0;
    while (!fine.load()) {
      const auto n = carica_stato(sistema).ultimoContattoMs;
      if (!n || *n < ultimo) lettura_rotta = true;
      ultimo = n.value_or(ultimo);
    }
  });
  std::vector<std::thread> fili;
  for (int f = 0; f < kFili; ++f) {
    fili.emplace_back([&] {
      for (int i = 0; i < kModifiche; ++i) {
        modifica_stato(sistema,
                       [](Stato& s) { s.ultimoContattoMs = s.ultimoContattoMs.value_or(0) + 1; });
      }
    });
  }
  for (auto& f : fili) f.join();
  fine = true;
  lettore.join();

  EXPECT_EQ(carica_stato(sistema).ultimoContattoMs, kFili * kModifiche);
  EXPECT_FALSE(lettura_rotta);
  SetEnvironmentVariableW(L"QOZ_STATO", nullptr);
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
