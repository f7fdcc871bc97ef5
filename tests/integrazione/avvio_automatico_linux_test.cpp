/*
 * Checks the Linux adapter that turns start at login on and off by writing or removing a desktop
 * entry, first in a machine-wide folder and, when that is denied, in the user's own. The fixture
 * points the XDG variables into a temporary folder, so the entries are real files there. Failures
 * and program paths come from replacing single functions in an OperazioniAvvio before the adapter
 * is built with it. The last tests check folder choice and Exec quoting without the fixture.
 */
#include "piattaforma/linux/avvio_automatico_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "sistema_finto.h"

namespace qoz::piattaforma::os_linux {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A missing file gives nullopt, so a comparison can tell it from an empty entry.
std::optional<std::string> leggi(const fs::path& p) {
  std::error_code ec;
  const auto dimensione = fs::file_size(p, ec);
  std::ifstream in(p, std::ios::binary);
  // On failure file_size returns the largest value of its type, so this check must come before the
  // string is sized.
  if (ec || !in) return std::nullopt;
  std::string testo(dimensione, '\0');
  in.read(testo.data(), static_cast<std::streamsize>(dimensione));
  return testo;
}

// Sets an environment variable for the test's length and puts the old value back.
class VariabileTemporanea {
 public:
  VariabileTemporanea(const char* nome, const std::optional<std::string>& valore) : nome_(nome) {
    // Copied into a string at once, since the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* v = std::getenv(nome)) vecchio_ = v;
    // nullopt removes the variable, while an empty string leaves it set but empty; the folder
    // cases below use both.
    if (valore) {
      ::setenv(nome, valore->c_str(), 1);
    } else {
      ::unsetenv(nome);
    }
  }
  ~VariabileTemporanea() {
    if (vecchio_) {
      ::setenv(nome_, vecchio_->c_str(), 1);
    } else {
      ::unsetenv(nome_);
    }
  }
  // A copy would put the old value back a second time, perhaps over a later change.
  VariabileTemporanea(const VariabileTemporanea&) = delete;
  VariabileTemporanea& operator=(const VariabileTemporanea&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* nome_;
  std::optional<std::string> vecchio_;
};

class AvvioAutomaticoLinuxTest : public ::testing::Test {
 protected:
  AvvioAutomaticoLinuxTest()
      : dirs_("XDG_CONFIG_DIRS", (tmp.percorso() / "xdg").string() + ":/etc/xdg"),
        home_("XDG_CONFIG_HOME", (tmp.percorso() / "casa" / ".config").string()) {}

  fs::path di_sistema() {
    return tmp.percorso() / "xdg" / "autostart" / "example.qoz.Account.desktop";
  }
  fs::path utente() {
    return tmp.percorso() / "casa" / ".config" / "autostart" / "example.qoz.Account.desktop";
  }
  // The program path goes in unquoted and unescaped, so this text matches only while the test
  // binary's own path needs neither.
  std::string voce_attesa() {
    return "[Desktop Entry]\nType=Application\nName=QOZ Account\nExec=" +
           fs::read_symlink("/proc/self/exe").string() + " --nascosto\n";
  }
  // The real file operations, with the machine-wide folder answering `errore` for `operazione`.
  OperazioniAvvio negate(const std::string& operazione, int errore) {
    OperazioniAvvio op = OperazioniAvvio::di_sistema();
    const fs::path sistema = tmp.percorso() / "xdg";
    // A plain text prefix is enough to tell the folders apart, because the user folder lies under
    // "casa" and not under "xdg".
    const auto sotto = [sistema](const fs::path& p) {
      return p.string().starts_with(sistema.string());
    };
    if (operazione == "crea_cartelle") {
      // The capture copies the real function before the assignment replaces it, so paths outside
      // the machine-wide folder still reach the file system.
      op.crea_cartelle = [reale = op.crea_cartelle, sotto, errore](const fs::path& p) {
        return sotto(p) ? errore : reale(p);
      };
    } else if (operazione == "scrivi") {
      op.scrivi = [reale = op.scrivi, sotto, errore](const fs::path& p, std::string_view t) {
        return sotto(p) ? errore : reale(p, t);
      };
    } else {
      // Any name other than the two above ends up here, so a misspelt operation would make removal
      // fail instead.
      op.rimuovi = [reale = op.rimuovi, sotto, errore](const fs::path& p) {
        return sotto(p) ? errore : reale(p);
      };
    }
    return op;
  }
  AvvioAutomaticoLinux crea(OperazioniAvvio op = OperazioniAvvio::di_sistema()) {
    return AvvioAutomaticoLinux("example.qoz.Account", "QOZ Account", std::move(op));
  }

  // Must stay declared before the two variables: their initial values are built from its path, and
  // they are restored before it is destroyed.
  finti::CartellaTemporanea tmp;
  VariabileTemporanea dirs_, home_;
};

TEST_F(AvvioAutomaticoLinuxTest, AbilitaScriveLaVoceNellaCartellaDiSistema) {
  auto avvio = crea();
  ASSERT_TRUE(avvio.abilita());
  EXPECT_EQ(leggi(di_sistema()), voce_attesa());
  EXPECT_FALSE(fs::exists(utente()));
  struct stat st {};
  ASSERT_EQ(::stat(di_sistema().c_str(), &st), 0);
  // st_mode also holds the file type, so only the permission bits are compared. 0644 leaves the
  // entry readable by all users and writable by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Enabling again rewrites the same entry.
  ASSERT_TRUE(avvio.abilita());
  EXPECT_EQ(leggi(di_sistema()), voce_attesa());
}

TEST_F(AvvioAutomaticoLinuxTest, AccessoNegatoScriveNellaCartellaUtente) {
  for (const std::string operazione : {"crea_cartelle", "scrivi"}) {
    // These three errors count as denial and lead to the user folder, whichever of the two steps
    // reports them.
    for (const int errore : {EACCES, EPERM, EROFS}) {
      SCOPED_TRACE(operazione + " " + std::to_string(errore));
      // Clears the entry of the previous round, which would otherwise satisfy the check below even
      // if nothing were written.
      fs::remove_all(tmp.percorso() / "casa");
      auto avvio = crea(negate(operazione, errore));
      ASSERT_TRUE(avvio.abilita());
      EXPECT_EQ(leggi(utente()), voce_attesa());
      EXPECT_FALSE(fs::exists(di_sistema()));
    }
  }
}

TEST_F(AvvioAutomaticoLinuxTest, AltriErroriSonoIlRisultato) {
  // A full disk is not a denial, so the adapter reports it and leaves the user folder alone.
  auto avvio = crea(negate("scrivi", ENOSPC));
  const auto esito = avvio.abilita();
  ASSERT_FALSE(esito);
  EXPECT_EQ(esito.error(), "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(utente()));

  // Denied machine-wide, and the per-user folder fails too: its error is the result.
  auto op = negate("crea_cartelle", EACCES);
  // Now every write fails with EIO, so the expected error can be told from the EACCES that sent
  // the adapter to the user folder.
  op.scrivi = [](const fs::path&, std::string_view) { return EIO; };
  const auto doppio = crea(std::move(op)).abilita();
  ASSERT_FALSE(doppio);
  EXPECT_EQ(doppio.error(), "Input/output error (os error 5)");

  // Building the adapter without a program path does not fail; the error comes out when it is
  // enabled.
  auto senza_programma = OperazioniAvvio::di_sistema();
  senza_programma.percorso_programma = [] {
    return std::expected<std::string, int>(std::unexpect, ENOENT);
  };
  const auto senza = crea(std::move(senza_programma)).abilita();
  ASSERT_FALSE(senza);
  EXPECT_EQ(senza.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(di_sistema()));
}

TEST_F(AvvioAutomaticoLinuxTest, PercorsoConSpaziTraVirgolette) {
  auto op = OperazioniAvvio::di_sistema();
  op.percorso_programma = [] {
    return std::expected<std::string, int>("/opt/QOZ Account/qoz-account");
  };
  ASSERT_TRUE(crea(std::move(op)).abilita());
  EXPECT_THAT(*leggi(di_sistema()),
              HasSubstr("\nExec=\"/opt/QOZ Account/qoz-account\" --nascosto\n"));

  // The byte 0xff cannot occur in UTF-8, so no entry can carry this path; 84 is EILSEQ on Linux.
  auto non_utf8 = OperazioniAvvio::di_sistema();
  non_utf8.percorso_programma = [] { return std::expected<std::string, int>("/opt/qoz\xff/qoz"); };
  const auto esito = crea(std::move(non_utf8)).abilita();
  ASSERT_FALSE(esito);
  EXPECT_THAT(esito.error(), HasSubstr("(os error 84)"));
}

// The path is taken once when the adapter is built: a program replaced afterwards (whose
// /proc/self/exe then reads "… (deleted)") still gets its start-up path written.
TEST_F(AvvioAutomaticoLinuxTest, PercorsoPresoUnaVoltaAllaCostruzione) {
  int chiamate = 0;
  auto op = OperazioniAvvio::di_sistema();
  op.percorso_programma = [&chiamate] {
    ++chiamate;
    // A second call would give the marked path, so two successful enables and an unmarked Exec
    // line show that the first answer was kept.
    return std::expected<std::string, int>(chiamate == 1 ? "/opt/qoz/qoz-account"
                                                         : "/opt/qoz/qoz-account (deleted)");
  };
  auto avvio = crea(std::move(op));
  ASSERT_TRUE(avvio.abilita());
  ASSERT_TRUE(avvio.abilita());
  EXPECT_EQ(chiamate, 1);
  EXPECT_THAT(*leggi(di_sistema()), HasSubstr("\nExec=/opt/qoz/qoz-account --nascosto\n"));
}

TEST_F(AvvioAutomaticoLinuxTest, PercorsoCancellatoMaiScritto) {
  auto op = OperazioniAvvio::di_sistema();
  // The mark comes straight from the substituted function here, and enabling must refuse it with
  // ENOENT before either folder gets an entry.
  op.percorso_programma = [] { return std::expected<std::string, int>("/opt/q (deleted)"); };
  const auto esito = crea(std::move(op)).abilita();
  ASSERT_FALSE(esito);
  EXPECT_EQ(esito.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(di_sistema()));
  EXPECT_FALSE(fs::exists(utente()));
}

TEST_F(AvvioAutomaticoLinuxTest, PercorsoDalCollegamento) {
  const fs::path d = tmp.percorso();
  std::ofstream(d / "prog") << "#!/bin/sh\n";
  fs::permissions(d / "prog", fs::perms(0755));
  std::ofstream(d / "dati") << "x";
  fs::permissions(d / "dati", fs::perms(0644));
  // 305 characters in all. Nothing exists at this path, yet it is expected back as it is: a target
  // without the mark is not checked.
  const std::string lungo = "/" + std::string(300, 'l') + "/qoz";  // past the first buffer
  const struct {
    const char* nome;
    std::string destinazione;
    // With the mark, the path before it is returned only if an executable regular file stands
    // there now. So "prog (deleted)" gives "prog", while a missing file, a file with mode 0644 and
    // a folder each give ENOENT.
    std::expected<std::string, int> atteso;
  } casi[] = {
      {"vivo", (d / "prog").string(), (d / "prog").string()},
      {"lungo", lungo, lungo},
      {"sostituito", (d / "prog").string() + " (deleted)", (d / "prog").string()},
      {"rimosso", (d / "manca").string() + " (deleted)", std::unexpected(ENOENT)},
      {"sostituito_da_non_eseguibile", (d / "dati").string() + " (deleted)",
       std::unexpected(ENOENT)},
      {"sostituito_da_cartella", d.string() + " (deleted)", std::unexpected(ENOENT)},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path collegamento = d / (std::string("exe_") + c.nome);
    // A symbolic link may point at nothing, so the marked names can be stored as targets without
    // creating such files.
    fs::create_symlink(c.destinazione, collegamento);
    EXPECT_EQ(percorso_da_collegamento(collegamento), c.atteso);
  }
  EXPECT_EQ(percorso_da_collegamento(d / "nessuno"), std::unexpected(ENOENT));
  EXPECT_EQ(percorso_da_collegamento("/proc/self/exe"),
            fs::read_symlink("/proc/self/exe").string());
}

TEST_F(AvvioAutomaticoLinuxTest, DisabilitaRimuoveEntrambe) {
  auto avvio = crea();
  ASSERT_TRUE(avvio.abilita());
  // Enabling wrote only the machine-wide entry, so the user one is made by hand to have both
  // present.
  fs::create_directories(utente().parent_path());
  std::ofstream(utente()) << voce_attesa();
  ASSERT_TRUE(avvio.disabilita());
  EXPECT_FALSE(fs::exists(di_sistema()));
  EXPECT_FALSE(fs::exists(utente()));
  // Nothing there: done, also without the folders.
  ASSERT_TRUE(avvio.disabilita());
  fs::remove_all(tmp.percorso() / "xdg");
  ASSERT_TRUE(avvio.disabilita());
}

TEST_F(AvvioAutomaticoLinuxTest, DisabilitaSaltaIlSistemaNegato) {
  for (const int errore : {EACCES, EPERM, EROFS}) {
    // Set up again in each round, because the previous one removed the user entry.
    fs::create_directories(utente().parent_path());
    std::ofstream(utente()) << voce_attesa();
    ASSERT_TRUE(crea(negate("rimuovi", errore)).disabilita()) << errore;
    EXPECT_FALSE(fs::exists(utente()));
  }
}

TEST_F(AvvioAutomaticoLinuxTest, DisabilitaFermataDaAltriErrori) {
  fs::create_directories(utente().parent_path());
  std::ofstream(utente()) << voce_attesa();
  // EBUSY is not a denial, so disabling stops at the machine-wide folder, which comes first, and
  // the user entry stays.
  const auto esito = crea(negate("rimuovi", EBUSY)).disabilita();
  ASSERT_FALSE(esito);
  EXPECT_EQ(esito.error(), "Device or resource busy (os error 16)");
  EXPECT_TRUE(fs::exists(utente()));

  // Any failure in the per-user folder is the result.
  auto op = OperazioniAvvio::di_sistema();
  const std::string casa = (tmp.percorso() / "casa").string();
  // ENOENT machine-wide means nothing to remove, so the work goes on to the user folder. There
  // even EACCES is an error, as no other folder is left to try.
  op.rimuovi = [casa](const fs::path& p) { return p.string().starts_with(casa) ? EACCES : ENOENT; };
  const auto utente_negato = crea(std::move(op)).disabilita();
  ASSERT_FALSE(utente_negato);
  EXPECT_EQ(utente_negato.error(), "Permission denied (os error 13)");
}

TEST(AvvioAutomaticoLinuxCartelle, DalleVariabiliXdg) {
  struct Caso {
    std::optional<std::string> dirs, config_home, home;
    std::string sistema, utente;
  };
  // Only the first entry of XDG_CONFIG_DIRS counts: "/a:/b" gives /a. If that entry is empty or
  // relative, as in ":/b" and "relativa:/b", the default /etc/xdg is used and /b is not tried. A
  // relative XDG_CONFIG_HOME falls back to .config under HOME, and without HOME the user folder is
  // empty.
  const Caso casi[] = {
      {std::nullopt, std::nullopt, "/home/u", "/etc/xdg/autostart", "/home/u/.config/autostart"},
      {"", "", "/home/u", "/etc/xdg/autostart", "/home/u/.config/autostart"},
      {"/a:/b", "/cfg", "/home/u", "/a/autostart", "/cfg/autostart"},
      {"/solo", std::nullopt, "/home/u", "/solo/autostart", "/home/u/.config/autostart"},
      {"relativa:/b", "relativa", "/home/u", "/etc/xdg/autostart", "/home/u/.config/autostart"},
      {":/b", std::nullopt, std::nullopt, "/etc/xdg/autostart", ""},
  };
  for (const Caso& c : casi) {
    // Scoped to the loop body, so each case starts from the variables the process had before.
    VariabileTemporanea d("XDG_CONFIG_DIRS", c.dirs), h("XDG_CONFIG_HOME", c.config_home),
        casa("HOME", c.home);
    EXPECT_EQ(AvvioAutomaticoLinux::cartella_di_sistema(), c.sistema);
    EXPECT_EQ(AvvioAutomaticoLinux::cartella_utente(), c.utente);
  }
}

TEST(ArgomentoExec, QuotatoSoloSeServe) {
  struct Caso {
    std::string argomento;
    std::optional<std::string> atteso;
  };
  // The expected texts are undone in two steps by whoever reads the entry: first the escapes of
  // the file's strings, then those inside the quotes. A quote in the path therefore takes two
  // backslashes before it, and one backslash becomes four, then two, then one again. A percent
  // sign is doubled with or without quotes, since a single one starts a field code. Tab and
  // newline become \t and \n, while other control characters and broken UTF-8 give nullopt.
  const Caso casi[] = {
      {"/usr/bin/qoz-account", "/usr/bin/qoz-account"},
      {"/opt/a=b,c+d@e", "/opt/a=b,c+d@e"},
      {"/opt/qoz account", R"("/opt/qoz account")"},
      {"/opt/100%/qoz", "/opt/100%%/qoz"},
      {"/opt/100% x", R"("/opt/100%% x")"},
      {"/opt/a\"b", R"("/opt/a\\"b")"},
      {"/opt/a$b", R"("/opt/a\\$b")"},
      {"/opt/a`b", R"("/opt/a\\`b")"},
      {"/opt/a\\b", R"("/opt/a\\\\b")"},
      {"/opt/it's", R"("/opt/it's")"},
      {"/opt/a;b&c|d<e>f~g*h?i#j(k)l", R"("/opt/a;b&c|d<e>f~g*h?i#j(k)l")"},
      {"/opt/a\tb", R"("/opt/a\tb")"},
      {"/opt/a\nb", R"("/opt/a\nb")"},
      {"/opt/città", "/opt/città"},
      {"/opt/a\x01"
       "b",
       std::nullopt},
      {"/opt/\xc3", std::nullopt},
  };
  for (const Caso& c : casi) EXPECT_EQ(argomento_exec(c.argomento), c.atteso) << c.argomento;
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
