/*
 * Checks what the Linux adapter reports about the machine and which installed programs it finds in
 * a folder tree. Name and processor come from planted files whose paths are passed to the adapter,
 * while the host test uses its default paths and compares with the system's own answers. The
 * uninstall tests redirect XDG_DATA_HOME instead. Some checks go on through the agent's functions,
 * which trim and filter what the adapter returns, so a change on either side can show here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agente/macchina.h"
#include "piattaforma/linux/sistema_linux.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_linux {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

// Makes the parent folders first, which lets a test plant a nested entry in one call. Opening the
// stream truncates an existing file.
void scrivi(const fs::path& p, const string& byte) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << byte;
}

class SistemaLinuxMacchina : public ::testing::Test {
 protected:
  // Both files are rewritten on each call, so no case sees text from the one before. An empty
  // argument still leaves an existing, empty file.
  SistemaLinux sistema_con(const string& os_release, const string& cpuinfo) {
    scrivi(tmp_.percorso() / "os-release", os_release);
    scrivi(tmp_.percorso() / "cpuinfo", cpuinfo);
    return SistemaLinux(percorsi());
  }
  // The values go by position: main os-release, its fallback, then cpuinfo.
  PercorsiMacchina percorsi() const {
    return {tmp_.percorso() / "os-release", tmp_.percorso() / "lib-os-release",
            tmp_.percorso() / "cpuinfo"};
  }
  finti::CartellaTemporanea tmp_;
};

TEST_F(SistemaLinuxMacchina, NomeDaOsRelease) {
  struct Caso {
    string testo;
    string atteso;
  };
  const Caso casi[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"ID=fedora\nNAME=Fedora\n", "Fedora"},
      {"PRETTY_NAME=''\nNAME=\"Arch Linux\"", "Arch Linux"},  // empty counts as unset
      {"PRETTY_NAME=\" \t \"\nNAME=Gentoo\n", "Gentoo"},      // so does white space only
      {"PRETTY_NAME=\"\xC2\xA0\xE3\x80\x80\"\nNAME=' '\n", "Linux"},
      {"PRETTY_NAME='Nome \"doppio\" \\n $X'\n", "Nome \"doppio\" \\n $X"},
      {"PRETTY_NAME=\"Dice \\\"ciao\\\" \\$HOME \\\\ \\` \\n\"\n", "Dice \"ciao\" $HOME \\ ` \\n"},
      {"PRETTY_NAME=Linux\\ Mint\\ 21   \n", "Linux Mint 21"},
      {"PRETTY_NAME=\"A\"'B'C\n", "ABC"},
      {"PRETTY_NAME=\"  spazi  \"\n", "  spazi  "},
      {"# PRETTY_NAME=commento\r\n\r\n  PRETTY_NAME = \"Ubuntu 24.04 LTS\"\r\n",
       "Ubuntu 24.04 LTS"},
      {"PRETTY_NAME=Primo\nPRETTY_NAME=Secondo\n", "Secondo"},
      {"XPRETTY_NAME=no\nPRETTY_NAMES=no\nNAME=si\n", "si"},
      {"PRETTY_NAME=\"Caf\xE9\"\n", "Caf\uFFFD"},
      {"PRETTY_NAME=\"non chiuso\n", "non chiuso"},
      {"ID=debian\nVERSION_ID=12\n", "Linux"},
      {"", "Linux"},
      {"PRETTY_NAME=\"Troppo\"\n#" + string(64 * 1024, 'x') + "\n", "Linux"},  // oversized
  };
  for (const Caso& c : casi) {
    const auto info = sistema_con(c.testo, "").info_sistema();
    ASSERT_TRUE(info.has_value());
    // The cut keeps the oversized case from flooding the log.
    EXPECT_EQ(info->nome_prodotto, c.atteso) << c.testo.substr(0, 80);
    EXPECT_EQ(info->build_corrente, nullopt);
    EXPECT_EQ(info->versione_visualizzata, nullopt);
  }
}

TEST_F(SistemaLinuxMacchina, OsReleaseDiRiserva) {
  // Built before any file exists and used throughout, so the files have to be read again at each
  // call.
  const SistemaLinux sistema(percorsi());
  EXPECT_EQ(sistema.info_sistema()->nome_prodotto, "Linux");  // neither file

  scrivi(tmp_.percorso() / "lib-os-release", "PRETTY_NAME=\"Dalla riserva\"\n");
  EXPECT_EQ(sistema.info_sistema()->nome_prodotto, "Dalla riserva");

  // The first file, when present, is used alone, even without the keys.
  scrivi(tmp_.percorso() / "os-release", "ID=x\n");
  EXPECT_EQ(sistema.info_sistema()->nome_prodotto, "Linux");
}

TEST_F(SistemaLinuxMacchina, ProcessoreDaCpuinfo) {
  struct Caso {
    string testo;
    optional<string> atteso;
  };
  const string intel =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 140\n"
      "model name\t: 11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\nflags\t\t: fpu\n\n"
      "processor\t: 1\nmodel name\t: Secondo\n";
  // The first "model name" wins and the key must match in full: "model" and "model name extra"
  // don't count. The value is everything after the colon, leading space included, and an empty one
  // gives "" rather than nullopt.
  const Caso casi[] = {
      {intel, " 11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz"},
      {"model name extra: no\nmodel name:Primo\n", "Primo"},
      {"model name\t:\n", ""},
      {"processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: BCM2835\n", nullopt},  // no model name
      {"", nullopt},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(sistema_con("", c.testo).nome_processore(), c.atteso) << c.testo.substr(0, 40);
  }
  // The same text loses its leading space here: trimming is left to dati_macchina.
  EXPECT_EQ(dati_macchina(sistema_con("", intel)).processore,
            "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz");
  fs::remove(tmp_.percorso() / "cpuinfo");
  EXPECT_EQ(SistemaLinux(percorsi()).nome_processore(), nullopt);
}

TEST_F(SistemaLinuxMacchina, FattiDellHost) {
  const SistemaLinux sistema;
  const auto memoria = sistema.memoria_totale_byte();
  ASSERT_TRUE(memoria.has_value());
  const auto pagine = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES));
  const auto pagina = static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
  EXPECT_EQ(*memoria, pagine * pagina);

  // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
  // gethostname cuts it short.
  char atteso[256] = {};
  ASSERT_EQ(::gethostname(atteso, sizeof atteso - 1), 0);
  EXPECT_EQ(sistema.nome_host(), string(atteso).empty() ? nullopt : optional<string>(atteso));

  std::ifstream cpuinfo("/proc/cpuinfo");
  const string testo((std::istreambuf_iterator<char>(cpuinfo)), {});
  // Some processors have no such line, so only its presence is compared. The newline ties the
  // match to the start of a line.
  EXPECT_EQ(sistema.nome_processore().has_value(), testo.find("\nmodel name") != string::npos);
}

// The uninstall entries live under $XDG_DATA_HOME, pointed at a temporary folder.
class VociDisinstallazione : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the variable changes; if it was unset, prima_ stays empty and TearDown removes
    // the variable again.
    if (const char* v = std::getenv("XDG_DATA_HOME")) prima_ = v;
    ::setenv("XDG_DATA_HOME", tmp_.percorso().c_str(), 1);
  }
  void TearDown() override {
    if (prima_) {
      ::setenv("XDG_DATA_HOME", prima_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  fs::path radice() const { return tmp_.percorso() / "Corvanta" / "Uninstall"; }
  // An entry is a folder and each of its values a file inside it, named after the value.
  void voce(const string& nome, const string& valore, const string& byte) {
    scrivi(radice() / nome / valore, byte);
  }

  finti::CartellaTemporanea tmp_;
  optional<string> prima_;
};

string descrivi(const optional<std::vector<VoceDisinstallazione>>& voci) {
  if (!voci) return "<none>";
  string out;
  const auto v = [](const optional<string>& s) { return s ? "[" + *s + "]" : string("-"); };
  for (const auto& x : *voci) {
    out += x.chiave + " " + v(x.editore) + " " + v(x.nome_visualizzato) + " " +
           v(x.versione_visualizzata) + "\n";
  }
  return out;
}

TEST_F(VociDisinstallazione, CartellaMancante) {
  EXPECT_EQ(SistemaLinux().voci_disinstallazione(), nullopt);
  fs::create_directories(radice());
  EXPECT_EQ(descrivi(SistemaLinux().voci_disinstallazione()), "");
}

TEST_F(VociDisinstallazione, AlberoDelleVoci) {
  voce("b", "Publisher", "Corvanta");
  voce("b", "DisplayName", "Foto & Video");
  voce("b", "DisplayVersion", string("2.0\0\0", 5));  // trailing NULs go
  voce("a", "Publisher",
       "Corv\xFF"
       "anta");  // repaired, so no longer the maker
  voce("a", "DisplayVersion", "1");
  voce("Z", "Publisher", "CORVANTA");
  voce("Z", "DisplayName", string("QOZ\0Account", 11));  // an inner NUL stays
  voce("Z", "DisplayVersion", "0.3.1");
  voce("\xC3\xA8", "DisplayName", "È");       // UTF-8 name: sorts after ASCII
  voce("\xFF", "DisplayName", "non UTF-8");   // skipped
  scrivi(radice() / "file", "not an entry");  // skipped
  fs::create_directory_symlink(radice() / "b", radice() / "collegamento");  // skipped

  // Values that count as absent: a folder, an oversized file, a FIFO, a dangling link, a link
  // to a regular file; 64 KiB is still fine.
  fs::create_directories(radice() / "c" / "DisplayName");
  voce("c", "Publisher", string(64 * 1024 + 1, 'x'));
  voce("c", "DisplayVersion", string(64 * 1024, 'v'));
  fs::create_directories(radice() / "d");
  // Opening a FIFO for reading would wait for a writer, so it has to be turned down without
  // blocking.
  ASSERT_EQ(::mkfifo((radice() / "d" / "Publisher").c_str(), 0600), 0);
  fs::create_symlink(tmp_.percorso() / "manca", radice() / "d" / "DisplayName");  // dangling
  scrivi(tmp_.percorso() / "vero", "9.9");
  fs::create_symlink(tmp_.percorso() / "vero", radice() / "d" / "DisplayVersion");

  // Entries sort by the bytes of their names, so "Z" (5A) comes before "a" (61) and "è" (C3) last.
  // "d" stays in the list although all its values are absent.
  EXPECT_EQ(descrivi(SistemaLinux().voci_disinstallazione()),
            "Z [CORVANTA] [" + string("QOZ\0Account", 11) + "] [0.3.1]\n" +
                "a [Corv\uFFFDanta] - [1]\n"
                "b [Corvanta] [Foto & Video] [2.0]\n"
                "c - - [" +
                string(64 * 1024, 'v') +
                "]\n"
                "d - - -\n"
                "\xC3\xA8 - [È] -\n");

  const auto programmi = programmi_installati(SistemaLinux());
  // Only "b" and "Z" remain: the maker's name matches in any letter case, but the repaired one in
  // "a" no longer does. The order changes as well, since "Z" came first in the raw list.
  ASSERT_EQ(programmi.size(), 2u);
  // Each character that can't be in a slug becomes its own dash, so " & " gives three; the NUL
  // inside the other name gives one.
  EXPECT_EQ(programmi[0], (ProgrammaInstallato{"foto---video", "Foto & Video", "2.0"}));
  EXPECT_EQ(programmi[1].slug, "qoz-account");
}

TEST_F(VociDisinstallazione, ValoreIlleggibile) {
  // Root ignores permission bits, so the file would be readable and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  voce("x", "Publisher", "Corvanta");
  voce("x", "DisplayVersion", "1.0");
  fs::permissions(radice() / "x" / "DisplayVersion", fs::perms::none);
  const auto voci = SistemaLinux().voci_disinstallazione();
  ASSERT_TRUE(voci && voci->size() == 1);
  EXPECT_EQ((*voci)[0].editore, "Corvanta");
  // One unreadable value is just absent; the entry and its other values stay.
  EXPECT_EQ((*voci)[0].versione_visualizzata, nullopt);
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
