// Browser and installer starts of the Linux system adapter, through recording stand-in
// programs in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/linux/sistema_linux.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes its argument count, each argument on a line, what its standard input is and whether
// it sees the descriptor named by QOZ_PROVA_FD; then moves the record into place.
constexpr std::string_view kRegistra = R"(#!/bin/sh
f="$QOZ_PROVA_USCITA"
{
  printf '%s\n' "$#"
  for a in "$@"; do printf '%s\n' "$a"; done
  readlink /proc/$$/fd/0
  if [ -e "/proc/$$/fd/$QOZ_PROVA_FD" ]; then echo ereditato; else echo chiuso; fi
} > "$f.tmp"
mv "$f.tmp" "$f"
)";

std::vector<std::string> righe(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> r;
  for (std::string riga; std::getline(in, riga);) r.push_back(riga);
  return r;
}

void scrivi(const fs::path& p, std::string_view testo, fs::perms permessi) {
  std::ofstream(p, std::ios::binary) << testo;
  fs::permissions(p, permessi);
}

class ProcessiLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
    bin_ = cartella_.percorso() / "bin";
    fs::create_directories(bin_);
    uscita_ = cartella_.percorso() / "registro";
    ::setenv("QOZ_PROVA_USCITA", uscita_.c_str(), 1);
    // A descriptor without close-on-exec, which no child may inherit.
    ASSERT_EQ(::pipe(tubo_), 0);
    ::setenv("QOZ_PROVA_FD", std::to_string(tubo_[0]).c_str(), 1);
  }

  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("QOZ_PROVA_USCITA");
    ::unsetenv("QOZ_PROVA_FD");
    ::close(tubo_[0]);
    ::close(tubo_[1]);
  }

  // The record of the stand-in, once it has written it.
  std::vector<std::string> attendi_registro() {
    const auto fine = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(uscita_) && std::chrono::steady_clock::now() < fine) {
      std::this_thread::sleep_for(5ms);
    }
    return righe(uscita_);
  }

  // True once no child of ours is left, not even a zombie (peeked at, never reaped here).
  static bool nessun_figlio() {
    const auto fine = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < fine) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  finti::CartellaTemporanea cartella_;
  fs::path bin_;
  fs::path uscita_;
  std::string path_;
  int tubo_[2] = {-1, -1};
  SistemaLinux sistema_;
};

TEST_F(ProcessiLinux, ApriIndirizzoConXdgOpenEUnSoloArgomento) {
  scrivi(bin_ / "xdg-open", kRegistra, fs::perms::owner_all);
  ::setenv("PATH", (bin_.string() + ":" + path_).c_str(), 1);
  const std::string indirizzo = "http://127.0.0.1:1/a b;touch " +
                                (cartella_.percorso() / "iniettato").string() + ";$(touch " +
                                (cartella_.percorso() / "sostituito").string() + ")&x='1'\"";
  ASSERT_TRUE(sistema_.apri_indirizzo(indirizzo).has_value());
  const auto r = attendi_registro();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], "1");
  EXPECT_EQ(r[1], indirizzo);
  EXPECT_EQ(r[2], "/dev/null");
  EXPECT_EQ(r[3], "chiuso");
  EXPECT_FALSE(fs::exists(cartella_.percorso() / "iniettato"));
  EXPECT_FALSE(fs::exists(cartella_.percorso() / "sostituito"));
  EXPECT_TRUE(nessun_figlio());
}

TEST_F(ProcessiLinux, ApriIndirizzoSenzaXdgOpen) {
  ::setenv("PATH", bin_.c_str(), 1);  // an empty folder
  auto esito = sistema_.apri_indirizzo("http://127.0.0.1:1/");
  ASSERT_FALSE(esito.has_value());
  EXPECT_EQ(esito.error(), "No such file or directory (os error 2)");
}

TEST_F(ProcessiLinux, AvviaInstallatoreEseguibileDalProprietario) {
  const fs::path file = cartella_.percorso() / "abc-1.0-setup.exe";
  scrivi(file, kRegistra, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<std::string> argomenti = {"/S", "/UPDATE", "/R", "/ARGS", "--nascosto"};
  ASSERT_TRUE(sistema_.avvia_installatore(file, argomenti).has_value());
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_all | fs::perms::group_read);  // u+x, other bits kept
  const auto r = attendi_registro();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], "5");
  EXPECT_EQ(std::vector<std::string>(r.begin() + 1, r.begin() + 6), argomenti);
  EXPECT_EQ(r[6], "/dev/null");
  EXPECT_EQ(r[7], "chiuso");
  EXPECT_TRUE(nessun_figlio());
}

TEST_F(ProcessiLinux, ErroriDiAvvioDellInstallatore) {
  auto mancante = sistema_.avvia_installatore(cartella_.percorso() / "manca", {"/S"});
  ASSERT_FALSE(mancante.has_value());
  EXPECT_EQ(mancante.error(), "No such file or directory (os error 2)");

  // A file that is not a program is not handed to a shell.
  const fs::path testo = cartella_.percorso() / "testo-setup.exe";
  scrivi(testo, "touch " + (cartella_.percorso() / "eseguito").string() + "\n",
         fs::perms::owner_read | fs::perms::owner_write);
  auto non_programma = sistema_.avvia_installatore(testo, {"/S"});
  ASSERT_FALSE(non_programma.has_value());
  EXPECT_EQ(non_programma.error(), "Exec format error (os error 8)");
  EXPECT_FALSE(fs::exists(cartella_.percorso() / "eseguito"));
  EXPECT_TRUE(nessun_figlio());
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
