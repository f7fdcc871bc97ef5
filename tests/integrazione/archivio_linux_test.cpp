// The store through the Linux adapter, under many threads at once: read-change-saves, loads,
// raw reads of stato.json and token reads mixed, on real files in a temporary state folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agente/archivio.h"
#include "piattaforma/linux/sistema_linux.h"
#include "sistema_finto.h"

namespace qoz {
namespace {

namespace fs = std::filesystem;
using std::optional;
using std::string;

// Points QOZ_STATO and HOME (the protection key's folder) at a temporary folder; restores both.
class ArchivioSuDisco : public ::testing::Test {
 protected:
  static constexpr const char* kVariabili[] = {"HOME", "XDG_DATA_HOME", "QOZ_STATO"};

  ArchivioSuDisco() {
    for (const char* nome : kVariabili) {
      const char* v = std::getenv(nome);
      salvate_.emplace_back(nome, v ? optional<string>(v) : std::nullopt);
    }
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (tmp.percorso() / "casa").c_str(), 1);
    ::setenv("QOZ_STATO", (tmp.percorso() / "stato").c_str(), 1);
  }
  ~ArchivioSuDisco() override {
    for (const auto& [nome, valore] : salvate_) {
      if (valore) {
        ::setenv(nome.c_str(), valore->c_str(), 1);
      } else {
        ::unsetenv(nome.c_str());
      }
    }
  }
  fs::path stato() const { return tmp.percorso() / "stato"; }

  finti::CartellaTemporanea tmp;
  piattaforma::os_linux::SistemaLinux sistema;

 private:
  std::vector<std::pair<string, optional<string>>> salvate_;
};

// The record of the n-th update: its length swings with n, so that a file made of the head of
// one save and the tail of another neither parses nor passes for a record of this shape.
Stato record(std::int64_t n) {
  Stato s;
  s.ultimoContattoMs = n;
  s.email = string(static_cast<std::size_t>(n % 7) * 700, 'x') + "@esempio.it";
  s.avvisato = n % 2 == 1;
  return s;
}

bool di_forma_giusta(const Stato& s) {
  return s.ultimoContattoMs && *s.ultimoContattoMs >= 0 && s == record(*s.ultimoContattoMs);
}

class ArchivioLinuxConcorrenza : public ArchivioSuDisco {};

TEST_F(ArchivioLinuxConcorrenza, LettureInteriENessunaModificaPersa) {
  constexpr int kScrittori = 6;
  constexpr int kModifiche = 150;
  constexpr int kLettoriStato = 3;
  constexpr int kLettoriGrezzi = 2;
  constexpr int kLettoriToken = 2;
  // Readers stop when the writers are done, or at this many reads.
  constexpr int kMaxLetture = 200'000;
  const string token = "token-" + string(300, 't');

  salva_stato(sistema, record(0));
  ASSERT_TRUE(salva_token(sistema, token));
  ASSERT_EQ(carica_stato(sistema), record(0));

  std::atomic<bool> fine{false};
  std::atomic<int> rotte{0}, indietro{0}, token_persi{0}, letture{0};
  std::vector<std::thread> fili;

  // Loads: whole records only, and a counter that never goes back for one reader.
  for (int i = 0; i < kLettoriStato; ++i) {
    fili.emplace_back([&] {
      std::int64_t ultimo = 0;
      for (int n = 0; n < kMaxLetture && !fine.load(); ++n) {
        const Stato s = carica_stato(sistema);
        ++letture;
        if (!di_forma_giusta(s)) {
          ++rotte;
          continue;
        }
        if (*s.ultimoContattoMs < ultimo) ++indietro;
        ultimo = *s.ultimoContattoMs;
      }
    });
  }
  // Raw reads: stato.json is always there and always parses; defaults never stand in.
  for (int i = 0; i < kLettoriGrezzi; ++i) {
    fili.emplace_back([&] {
      for (int n = 0; n < kMaxLetture && !fine.load(); ++n) {
        const auto testo = sistema.leggi_file(stato() / "stato.json");
        ++letture;
        if (!testo) {
          ++rotte;
          continue;
        }
        const auto s = stato_da_testo(*testo);
        if (!s || !di_forma_giusta(*s)) ++rotte;
      }
    });
  }
  for (int i = 0; i < kLettoriToken; ++i) {
    fili.emplace_back([&] {
      piattaforma::os_linux::SistemaLinux proprio;  // as another part of the agent would
      for (int n = 0; n < kMaxLetture && !fine.load(); ++n) {
        ++letture;
        if (leggi_token(proprio) != token) ++token_persi;
      }
    });
  }
  std::vector<std::thread> scrittori;
  for (int i = 0; i < kScrittori; ++i) {
    scrittori.emplace_back([&] {
      for (int n = 0; n < kModifiche; ++n) {
        modifica_stato(sistema, [](Stato& s) { s = record(s.ultimoContattoMs.value_or(0) + 1); });
      }
    });
  }
  for (auto& f : scrittori) f.join();
  fine = true;
  for (auto& f : fili) f.join();

  const Stato finale = carica_stato(sistema);
  EXPECT_EQ(finale.ultimoContattoMs, kScrittori * kModifiche);
  EXPECT_TRUE(di_forma_giusta(finale));
  EXPECT_EQ(rotte.load(), 0);
  EXPECT_EQ(indietro.load(), 0);
  EXPECT_EQ(token_persi.load(), 0);
  EXPECT_GT(letture.load(), kLettoriStato + kLettoriGrezzi + kLettoriToken);
  EXPECT_EQ(leggi_token(sistema), token);
  // Every save renamed its stato.nuovo away.
  EXPECT_FALSE(fs::exists(stato() / "stato.nuovo"));
}

}  // namespace
}  // namespace qoz
