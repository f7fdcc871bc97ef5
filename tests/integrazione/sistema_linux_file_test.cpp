/*
 * Runs the Linux adapter, the store on top of it and its data protection against real files,
 * environment variables and a real working folder. One fixture saves the process state, points
 * HOME into a temporary folder and puts everything back afterwards; the suites are aliases of it
 * or derive from it. Where the stored bytes matter, a test plants or reads them with plain stream
 * helpers, so the adapter isn't judged by its own reading alone. Environment, working folder and
 * umask belong to the whole process, so these tests must not run side by side in threads of one
 * process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agente/archivio.h"
#include "piattaforma/linux/protezione_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using std::nullopt;
using std::optional;
using std::string;

// A missing or unreadable file gives an empty string, not a test failure.
string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on.
void scrivi(const fs::path& p, const string& byte) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << byte;
}

// Uses lstat so that a symbolic link shows its own mode and not its target's. The mask drops the
// file type bits: a regular file with st_mode 0100600 gives 0600.
unsigned modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Changes the process environment and working folder; restores both after each test.
class AmbienteLinux : public testing::Test {
 protected:
  // The destructor restores just these names, so a test that changes another variable must add it
  // here.
  static constexpr const char* kVariabili[] = {"HOME", "XDG_DATA_HOME", "QOZ_STATO",
                                               "QOZ_PROVA_VARIABILE"};

  // The old values are saved before anything changes. Both override variables are then cleared, so
  // a value set on the developer's machine can't send the tests to real data.
  AmbienteLinux() : cwd_(fs::current_path()) {
    for (const char* nome : kVariabili) {
      const char* v = std::getenv(nome);
      // Unset (nullopt) is kept apart from set but empty, and the text is copied because a later
      // setenv may invalidate the pointer from getenv.
      salvate_.emplace_back(nome, v ? optional<string>(v) : nullopt);
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("QOZ_STATO");
    imposta("HOME", (tmp.percorso() / "casa").string());
  }
  // The body runs before the members are destroyed, so the process has left the temporary folder
  // by the time tmp goes.
  ~AmbienteLinux() override {
    fs::current_path(cwd_);
    for (const auto& [nome, valore] : salvate_) {
      if (valore) {
        ::setenv(nome.c_str(), valore->c_str(), 1);
      } else {
        ::unsetenv(nome.c_str());
      }
    }
  }
  // nullopt removes the variable, while an empty string sets it to empty; the tables below treat
  // these as different cases.
  static void imposta(const char* nome, const optional<string>& valore) {
    if (valore) {
      ::setenv(nome, valore->c_str(), 1);
    } else {
      ::unsetenv(nome);
    }
  }
  // Just a path: the fixture doesn't create the folder, so tests can check what the adapter itself
  // creates.
  fs::path casa() const { return tmp.percorso() / "casa"; }

  finti::CartellaTemporanea tmp;
  // One object serves a whole test while the environment changes under it, so the tables also
  // prove that no earlier answer is kept.
  SistemaLinux sistema;

 private:
  fs::path cwd_;
  std::vector<std::pair<string, optional<string>>> salvate_;
};

using SistemaLinuxAmbiente = AmbienteLinux;

TEST_F(SistemaLinuxAmbiente, VariabileLettaAdOgniChiamata) {
  // An empty value is still a value, but text that isn't valid UTF-8 counts as unset. The bytes ED
  // A0 80 would decode to U+D800, a surrogate, which UTF-8 forbids.
  const struct {
    const char* nome;
    optional<string> valore;
    optional<string> atteso;
  } casi[] = {
      {"non_impostata", nullopt, nullopt},
      {"vuota", "", ""},
      {"valore", "si", "si"},
      {"utf8", "\xC3\xA8", "\xC3\xA8"},
      {"utf8_non_valido", "a\xFF", nullopt},
      {"surrogato_codificato", "\xED\xA0\x80", nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    imposta("QOZ_PROVA_VARIABILE", c.valore);
    EXPECT_EQ(sistema.variabile("QOZ_PROVA_VARIABILE"), c.atteso);
  }
  // Names that no variable can have give nullopt: empty, with '=' inside, or with a NUL. The s
  // suffix keeps that NUL in the string.
  EXPECT_EQ(sistema.variabile(""), nullopt);
  EXPECT_EQ(sistema.variabile("QOZ_PROVA_VARIABILE=x"), nullopt);
  EXPECT_EQ(sistema.variabile("QOZ_PROVA_VARIABILE\0"s), nullopt);
}

TEST_F(SistemaLinuxAmbiente, CartellaDatiLocali) {
  // XDG_DATA_HOME counts if it is absolute and valid UTF-8; otherwise the answer is .local/share
  // under HOME. So "dati" with HOME=/casa/u gives /casa/u/.local/share, and with no HOME gives
  // nullopt. An empty or non-UTF-8 HOME is the same as none.
  const struct {
    const char* nome;
    optional<string> xdg;
    optional<string> home;
    optional<fs::path> attesa;
  } casi[] = {
      {"xdg_assoluta", "/dati/xdg", "/casa/u", fs::path("/dati/xdg")},
      {"xdg_relativa", "dati", "/casa/u", fs::path("/casa/u/.local/share")},
      {"xdg_vuota", "", "/casa/u", fs::path("/casa/u/.local/share")},
      {"xdg_non_utf8", "/dati/\xFF", "/casa/u", fs::path("/casa/u/.local/share")},
      {"solo_home", nullopt, "/casa/u", fs::path("/casa/u/.local/share")},
      {"xdg_senza_home", "/dati/xdg", nullopt, fs::path("/dati/xdg")},
      {"home_vuota", nullopt, "", nullopt},
      {"home_non_utf8", nullopt, "/casa/\xFF", nullopt},
      {"nessuna", nullopt, nullopt, nullopt},
      {"xdg_relativa_senza_home", "dati", nullopt, nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    imposta("XDG_DATA_HOME", c.xdg);
    imposta("HOME", c.home);
    EXPECT_EQ(sistema.cartella_dati_locali(), c.attesa);
  }
}

using SistemaLinuxFile = AmbienteLinux;

TEST_F(SistemaLinuxFile, TestoDegliErrori) {
  EXPECT_EQ(testo_errore_os(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sistema.leggi_file(tmp.percorso() / "manca").error(),
            "No such file or directory (os error 2)");
  // Writing doesn't create missing parent folders.
  EXPECT_EQ(sistema.scrivi_file(tmp.percorso() / "manca" / "f", "x").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(sistema.scrivi_file(tmp.percorso(), "x").error(), "Is a directory (os error 21)");
  // On Linux a plain open() for reading succeeds on a folder, so unlike the write above this error
  // can't come from such an open.
  EXPECT_EQ(sistema.leggi_file(tmp.percorso()).error(), "Is a directory (os error 21)");
}

TEST_F(SistemaLinuxFile, ScriviELeggiOgniByte) {
  const fs::path f = tmp.percorso() / "f";
  // 196625 bytes, not a multiple of 64 KiB, so a copy done in blocks also meets a partial last
  // one. Multiplying by 7, an odd number, still runs through all 256 byte values.
  string grande(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 7);
  // The order matters: the 5 bytes of the last text follow the 196625 of the large one, so a file
  // that wasn't cut would show a tail.
  for (const string& dati : {"a\0b\xFF"s, ""s, grande, "corto"s}) {
    ASSERT_TRUE(sistema.scrivi_file(f, dati));
    EXPECT_EQ(sistema.leggi_file(f).value(), dati);  // truncated, not overwritten in place
  }
  EXPECT_EQ(modo(f), 0600u);
}

TEST_F(SistemaLinuxFile, RinominaSostituisce) {
  const fs::path a = tmp.percorso() / "a", b = tmp.percorso() / "b";
  scrivi(a, "nuovo");
  scrivi(b, "vecchio");
  ASSERT_TRUE(sistema.rinomina(a, b));
  EXPECT_EQ(leggi(b), "nuovo");
  EXPECT_FALSE(fs::exists(a));
  // The source is gone after the first rename, so repeating it is an error and not a silent
  // success.
  EXPECT_EQ(sistema.rinomina(a, b).error(), "No such file or directory (os error 2)");
}

TEST_F(SistemaLinuxFile, CreaCartelle) {
  const fs::path p = tmp.percorso() / "a" / "b" / "c";
  ASSERT_TRUE(sistema.crea_cartelle(p));
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_TRUE(sistema.crea_cartelle(p));  // already there
  // The trailing slash gives the path an empty last component, which must not count as a folder to
  // make.
  EXPECT_TRUE(sistema.crea_cartelle(tmp.percorso() / "d" / "e/"));
  EXPECT_TRUE(fs::is_directory(tmp.percorso() / "d" / "e"));

  // A link to a folder in the middle of the path is followed, so "f" lands in a/b/c.
  fs::create_directory_symlink(p, tmp.percorso() / "collegamento");
  EXPECT_TRUE(sistema.crea_cartelle(tmp.percorso() / "collegamento" / "f"));
  EXPECT_TRUE(fs::is_directory(p / "f"));

  scrivi(tmp.percorso() / "file", "x");
  // A bare mkdir would report EEXIST here; ENOTDIR shows that whatever already exists is accepted
  // only if it is a folder.
  EXPECT_EQ(sistema.crea_cartelle(tmp.percorso() / "file").error(),
            "Not a directory (os error 20)");
  EXPECT_EQ(sistema.crea_cartelle(tmp.percorso() / "file" / "sotto").error(),
            "Not a directory (os error 20)");
}

TEST_F(SistemaLinuxFile, RimuoviFile) {
  const fs::path f = tmp.percorso() / "f";
  scrivi(f, "x");
  ASSERT_TRUE(sistema.rimuovi_file(f));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(sistema.rimuovi_file(f).error(), "No such file or directory (os error 2)");
}

TEST_F(SistemaLinuxFile, RimuoviAlberoNonSegueICollegamenti) {
  const fs::path fuori = tmp.percorso() / "fuori";
  fs::create_directories(fuori / "dentro");
  scrivi(fuori / "dentro" / "tenuto", "x");
  scrivi(fuori / "tenuto", "x");

  const fs::path albero = tmp.percorso() / "albero";
  fs::create_directories(albero / "a" / "b");
  scrivi(albero / "a" / "b" / "file", "x");
  // If the removal followed this link, it would empty "fuori"; only the link itself may go.
  fs::create_directory_symlink(fuori, albero / "a" / "cartella_fuori");
  fs::create_symlink(fuori / "tenuto", albero / "file_fuori");
  // A dangling link looks absent to calls that follow links, yet it has to be removed or its
  // folder would not be empty and could not go.
  fs::create_symlink(tmp.percorso() / "inesistente", albero / "rotto");

  ASSERT_TRUE(sistema.rimuovi_albero(albero));
  // symlink_status looks at the entry itself, without following a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(albero)));
  EXPECT_TRUE(fs::exists(fuori / "dentro" / "tenuto"));
  EXPECT_TRUE(fs::exists(fuori / "tenuto"));
  EXPECT_EQ(sistema.rimuovi_albero(albero).error(), "No such file or directory (os error 2)");
}

// The store over the real adapter: where the state folder lands.
using ArchivioLinux = AmbienteLinux;

TEST_F(ArchivioLinux, CartellaStatoRelativaOVuotaDallaCartellaDiLavoro) {
  // An empty QOZ_STATO isn't the same as an unset one: it puts stato.json straight into the
  // working folder. When unset and with no known folder, the store falls back to Corvanta/Account,
  // also relative to the working folder.
  const struct {
    const char* nome;
    optional<string> qoz_stato;
    bool cartella_nota;
    fs::path sotto_lavoro;  // where the files must land, under the working folder
  } casi[] = {
      {"relativa", "rel/stato", true, "rel/stato"},
      {"vuota", "", true, ""},
      {"nessuna_cartella_nota", nullopt, false, "Corvanta/Account"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path lavoro = tmp.percorso() / c.nome;
    fs::create_directories(lavoro);
    fs::current_path(lavoro);
    imposta("QOZ_STATO", c.qoz_stato);
    imposta("HOME", c.cartella_nota ? optional<string>(casa().string()) : nullopt);
    // The key of the data protection lives under the known folder; without one, no token.
    Stato s;
    // A different e-mail in each case shows that the state read back is the one just saved.
    s.email = c.nome;
    salva_stato(sistema, s);
    EXPECT_EQ(leggi(lavoro / c.sotto_lavoro / "stato.json"), testo_da_stato(s));
    EXPECT_EQ(carica_stato(sistema), s);
    if (c.cartella_nota) {
      ASSERT_TRUE(salva_token(sistema, "t"));
      EXPECT_TRUE(fs::exists(lavoro / c.sotto_lavoro / "token.dat"));
      EXPECT_EQ(leggi_token(sistema), "t");
    } else {
      EXPECT_FALSE(salva_token(sistema, "t"));
      EXPECT_EQ(leggi_token(sistema), nullopt);
    }
  }
}

TEST_F(ArchivioLinux, CartellaNotaXdg) {
  imposta("XDG_DATA_HOME", (tmp.percorso() / "xdg").string());
  salva_stato(sistema, Stato{});
  ASSERT_TRUE(salva_token(sistema, "segreto"));
  const fs::path account = tmp.percorso() / "xdg" / "Corvanta" / "Account";
  EXPECT_TRUE(fs::exists(account / "stato.json"));
  EXPECT_TRUE(fs::exists(account / "token.dat"));
  // The token goes through the data protection before it is written, so its plain text must not
  // appear in the file.
  EXPECT_EQ(leggi(account / "token.dat").find("segreto"), string::npos);
  EXPECT_EQ(leggi_token(sistema), "segreto");
}

TEST_F(ArchivioLinux, CartellaAlPostoDelTokenFallisce) {
  imposta("QOZ_STATO", (tmp.percorso() / "stato").string());
  // HOME is still set, so the protection itself can work and the failure comes from the folder
  // that sits where the file should go.
  fs::create_directories(tmp.percorso() / "stato" / "token.dat");
  const auto esito = salva_token(sistema, "t");
  ASSERT_FALSE(esito);
  EXPECT_EQ(esito.error(), "Is a directory (os error 21)");
  EXPECT_EQ(leggi_token(sistema), nullopt);
}

// A FIFO or a device in place of the store's files reads as unreadable at once: the UI thread
// reads them, so a read that waits for a writer (or never ends) would freeze it.
TEST_F(ArchivioLinux, FileNonRegolariIlleggibiliSenzaAttesa) {
  const fs::path cartella = tmp.percorso() / "stato";
  imposta("QOZ_STATO", cartella.string());
  fs::create_directories(cartella);
  ASSERT_EQ(::mkfifo((cartella / "stato.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((cartella / "token.dat").c_str(), 0600), 0);
  // Reading /dev/null would end at once with zero bytes and no error, so this read fails only if
  // it is refused outright.
  fs::create_symlink("/dev/null", tmp.percorso() / "nulla");

  // Reads run on their own thread so that the test can notice one that never returns.
  auto letture = std::async(std::launch::async, [&] {
    const bool predefinito = carica_stato(sistema) == Stato{};
    const bool senza_token = !leggi_token(sistema).has_value();
    const auto fifo = sistema.leggi_file(cartella / "stato.json");
    const auto dispositivo = sistema.leggi_file(tmp.percorso() / "nulla");
    return predefinito && senza_token && !fifo && !dispositivo;
  });
  // The destructor of a future from std::async waits for its task, so leaving now with a blocked
  // read would hang the whole test program. The loop below frees the reader first.
  if (letture.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "la lettura di una FIFO è rimasta in attesa";
    // Free the blocked reader: a writer opening a FIFO lets the reader's open return.
    while (letture.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // The reads come one after another and each may block in turn, so both FIFOs are opened
      // again until the task ends.
      for (const char* nome : {"stato.json", "token.dat"}) {
        // With O_NONBLOCK, opening for writing fails at once with ENXIO if no reader is waiting,
        // so this thread can't get stuck too.
        const int fd = ::open((cartella / nome).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  EXPECT_TRUE(letture.get());
}

// Data protection.
class ProtezioneLinux : public AmbienteLinux {
 protected:
  // Matches the folder the adapter works out, since the fixture clears XDG_DATA_HOME and sets HOME
  // to casa().
  fs::path chiave() const { return file_chiave(casa() / ".local" / "share"); }
};

TEST_F(ProtezioneLinux, AndataERitorno) {
  string binario(1000, '\0');
  for (std::size_t i = 0; i < binario.size(); ++i) binario[i] = static_cast<char>(i);
  for (const string& dati : {"token"s, ""s, "\xC3\xA8\xFF\0x"s, binario}) {
    const auto protetto = sistema.proteggi(dati);
    ASSERT_TRUE(protetto) << protetto.error();
    // One format byte, a 12-byte nonce, ciphertext as long as the input and a 16-byte tag: "token"
    // gives 34 bytes and an empty text 29.
    ASSERT_EQ(protetto->size(), 1 + 12 + dati.size() + 16);
    EXPECT_EQ((*protetto)[0], '\x01');
    // An empty string is found in any text at position 0, so the empty input can't be searched
    // for.
    if (dati.size() >= 5) {
      EXPECT_EQ(protetto->find(dati.substr(0, 5)), string::npos);
    }
    EXPECT_EQ(sistema.sproteggi(*protetto), dati);
  }
  // A fresh nonce every time.
  EXPECT_NE(sistema.proteggi("uguale").value(), sistema.proteggi("uguale").value());
}

TEST_F(ProtezioneLinux, ChiaveCreataAlPrimoUsoConPermessiPrivati) {
  EXPECT_FALSE(fs::exists(chiave()));
  ASSERT_TRUE(sistema.proteggi("x"));
  // The key is 32 raw bytes, with no header or line end; the tests for a bad key length rely on
  // this.
  EXPECT_EQ(fs::file_size(chiave()), 32u);
  EXPECT_EQ(modo(chiave()), 0600u);
  EXPECT_EQ(modo(chiave().parent_path()), 0700u);
  struct stat st {};
  ASSERT_EQ(::stat(chiave().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(chiave().parent_path()), {}), 1);
  // The key stays the same from then on.
  const string prima = leggi(chiave());
  ASSERT_TRUE(sistema.proteggi("y"));
  EXPECT_EQ(leggi(chiave()), prima);
}

TEST_F(ProtezioneLinux, UmaskStrettaNonTogliePermessiAlProprietario) {
  // This umask takes the owner's write bit as well: 0700 & ~0277 is 0500, a folder where an owner
  // other than root couldn't create the key. The right mode must therefore be set explicitly.
  const mode_t vecchia = ::umask(0277);
  // The result is checked only after the umask is back, because a failed ASSERT returns from the
  // test and would leave it changed for the next ones.
  const auto protetto = sistema.proteggi("x");
  ::umask(vecchia);
  ASSERT_TRUE(protetto) << protetto.error();
  EXPECT_EQ(modo(chiave().parent_path()), 0700u);
  EXPECT_EQ(sistema.sproteggi(*protetto), "x");
}

TEST_F(ProtezioneLinux, SenzaChiaveNienteENonLaCrea) {
  const auto protetto = sistema.proteggi("x").value();
  fs::remove(chiave());
  // A new key could not open old data, so unprotecting must not create one, nor any of its
  // folders, as the second half checks with the whole home removed.
  EXPECT_EQ(sistema.sproteggi(protetto), nullopt);
  EXPECT_FALSE(fs::exists(chiave()));
  fs::remove_all(casa());
  EXPECT_EQ(sistema.sproteggi(protetto), nullopt);
  EXPECT_FALSE(fs::exists(casa()));
}

// Users are told apart here by HOME alone. Going back and forth on the same object also shows that
// a key loaded for one home isn't used for another.
TEST_F(ProtezioneLinux, AltroUtenteAltraChiave) {
  const auto mio = sistema.proteggi("mio").value();
  const string seconda_casa = (tmp.percorso() / "altra").string();
  imposta("HOME", seconda_casa);
  EXPECT_EQ(sistema.sproteggi(mio), nullopt);  // no key there yet
  const auto suo = sistema.proteggi("suo").value();
  EXPECT_EQ(sistema.sproteggi(mio), nullopt);
  EXPECT_EQ(sistema.sproteggi(suo), "suo");
  imposta("HOME", casa().string());
  EXPECT_EQ(sistema.sproteggi(suo), nullopt);
  EXPECT_EQ(sistema.sproteggi(mio), "mio");
}

TEST_F(ProtezioneLinux, DatiDanneggiatiNonSiSproteggono) {
  // 14 bytes of text give 43: format at 0, nonce at 1 to 12, ciphertext at 13 to 26, tag at 27 to
  // 42. The cases flip a bit at 5, 14 and 42 to hit each part, and the 28-byte cut is one below
  // the 29 of an empty text.
  const string buono = sistema.proteggi("token di prova").value();
  ASSERT_EQ(sistema.sproteggi(buono), "token di prova");
  const struct {
    const char* nome;
    string dati;
  } casi[] = {
      {"vuoto", ""},
      {"corto", buono.substr(0, 28)},
      {"troncato", buono.substr(0, buono.size() - 1)},
      {"allungato", buono + "x"},
      {"formato_2", "\x02" + buono.substr(1)},
      {"nonce_cambiato", buono.substr(0, 5) + char(buono[5] ^ 1) + buono.substr(6)},
      {"cifrato_cambiato", buono.substr(0, 14) + char(buono[14] ^ 0x80) + buono.substr(15)},
      {"tag_cambiato", buono.substr(0, buono.size() - 1) + char(buono.back() ^ 1)},
      {"testo_in_chiaro", "token di prova"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(sistema.sproteggi(c.dati), nullopt);
  }
}

TEST_F(ProtezioneLinux, ChiaveNonSicuraRifiutata) {
  const auto protetto = sistema.proteggi("x").value();
  const string buona = leggi(chiave());
  const struct {
    const char* nome;
    std::function<void()> guasta;
  } casi[] = {
      {"leggibile_da_altri", [&] { fs::permissions(chiave(), fs::perms(0644)); }},
      {"scrivibile_dal_gruppo", [&] { fs::permissions(chiave(), fs::perms(0620)); }},
      {"troppo_lunga", [&] { scrivi(chiave(), buona + "x"); }},
      {"troppo_corta", [&] { scrivi(chiave(), buona.substr(0, 31)); }},
      {"collegamento",
       [&] {
         // The target has the right bytes and mode, so the link alone is the reason for the
         // refusal.
         scrivi(tmp.percorso() / "vera", buona);
         fs::permissions(tmp.percorso() / "vera", fs::perms(0600));
         fs::remove(chiave());
         fs::create_symlink(tmp.percorso() / "vera", chiave());
       }},
      {"cartella",
       [&] {
         fs::remove(chiave());
         fs::create_directory(chiave());
       }},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    c.guasta();
    EXPECT_EQ(sistema.sproteggi(protetto), nullopt);
    // Protecting fails too, instead of falling back to a fresh key that would make earlier data
    // unreadable.
    EXPECT_FALSE(sistema.proteggi("y"));
    // Restore the good key.
    fs::remove_all(chiave());
    scrivi(chiave(), buona);
    // The file was just created again with a mode that depends on the umask, so it must be
    // narrowed before the adapter will accept it.
    fs::permissions(chiave(), fs::perms(0600));
    ASSERT_EQ(sistema.sproteggi(protetto), "x");
  }
}

TEST_F(ProtezioneLinux, CartellaDellaChiaveCollegamentoRifiutata) {
  const fs::path vera = tmp.percorso() / "protezione_vera";
  fs::create_directories(vera);
  // The real folder has the private mode a good one would have, leaving the link as the only
  // ground for refusal.
  fs::permissions(vera, fs::perms(0700));
  fs::create_directories(chiave().parent_path().parent_path());
  fs::create_directory_symlink(vera, chiave().parent_path());
  EXPECT_FALSE(sistema.proteggi("x"));
  EXPECT_FALSE(fs::exists(vera / "chiave"));
}

TEST_F(ProtezioneLinux, SenzaCartellaNota) {
  ::unsetenv("HOME");
  EXPECT_FALSE(sistema.proteggi("x"));
  // 40 bytes with format byte 1 pass for well-formed data, being at least 29 long, so the nullopt
  // comes from the missing key.
  EXPECT_EQ(sistema.sproteggi(string(40, '\x01')), nullopt);
}

using ProtezioneLinuxConcorrenza = ProtezioneLinux;

TEST_F(ProtezioneLinuxConcorrenza, PrimoUsoSimultaneoUnaSolaChiave) {
  constexpr int kFili = 8;
  // Sized beforehand so that each thread writes just its own element and no lock is needed.
  std::vector<string> protetti(kFili);
  std::vector<std::thread> fili;
  for (int i = 0; i < kFili; ++i) {
    fili.emplace_back([&, i] {
      SistemaLinux proprio;  // as another process would
      // A failure becomes plain text that can't be unprotected, so it shows up in the comparison
      // after the join.
      protetti[static_cast<std::size_t>(i)] =
          proprio.proteggi("dato " + std::to_string(i)).value_or("fallito");
    });
  }
  for (auto& f : fili) f.join();
  for (int i = 0; i < kFili; ++i) {
    // The key is the one left on disk; a thread that had used a key of its own, later replaced,
    // would fail here.
    EXPECT_EQ(sistema.sproteggi(protetti[static_cast<std::size_t>(i)]),
              "dato " + std::to_string(i));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(chiave().parent_path()), {}), 1);
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
