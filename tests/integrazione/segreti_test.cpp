// After a whole linking run against the development server, through the Linux files and data
// protection: the account token is only in token.dat, and not in clear there; the link's
// secret is in no file at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../unit/ambiente_app.h"
#include "agente/archivio.h"
#include "agente/collegamento.h"
#include "agente/tray.h"
#include "firme.h"
#include "piattaforma/linux/http_curl.h"
#include "piattaforma/linux/sistema_linux.h"
#include "server_sviluppo.h"

namespace qoz {
namespace {

namespace fs = std::filesystem;
using finti::Rotta;
using std::optional;
using std::string;

// Environment, files and data protection of the Linux adapter; the browser and the installer
// recorded and the machine facts made up, by the fake.
class SistemaMisto final : public piattaforma::Sistema {
 public:
  // The fake is held by reference and must outlive this object; the Linux adapter is its own.
  explicit SistemaMisto(finti::SistemaFinto& finto) : finto_(finto) {}

  // Reads the real process environment, which is why the fixture works with setenv and puts the
  // values back.
  optional<string> variabile(std::string_view nome) const override { return vero_.variabile(nome); }
  optional<fs::path> cartella_dati_locali() const override { return vero_.cartella_dati_locali(); }
  std::expected<string, Errore> leggi_file(const fs::path& p) const override {
    return vero_.leggi_file(p);
  }
  // Writes reach the disk for real: these are the files the test searches at the end.
  std::expected<void, Errore> scrivi_file(const fs::path& p, std::string_view byte) override {
    return vero_.scrivi_file(p, byte);
  }
  std::expected<void, Errore> rinomina(const fs::path& da, const fs::path& a) override {
    return vero_.rinomina(da, a);
  }
  std::expected<void, Errore> crea_cartelle(const fs::path& p) override {
    return vero_.crea_cartelle(p);
  }
  std::expected<void, Errore> rimuovi_file(const fs::path& p) override {
    return vero_.rimuovi_file(p);
  }
  std::expected<void, Errore> rimuovi_albero(const fs::path& p) override {
    return vero_.rimuovi_albero(p);
  }
  // The real protection runs here, so token.dat holds what the Linux adapter would write in use.
  std::expected<string, Errore> proteggi(std::string_view dati) override {
    return vero_.proteggi(dati);
  }
  optional<string> sproteggi(std::string_view dati) override { return vero_.sproteggi(dati); }
  // Handed to the fake, so no browser opens during the run.
  std::expected<void, Errore> apri_indirizzo(const string& indirizzo) override {
    return finto_.apri_indirizzo(indirizzo);
  }
  std::expected<void, Errore> avvia_installatore(const fs::path& file,
                                                 const std::vector<string>& argomenti) override {
    return finto_.avvia_installatore(file, argomenti);
  }
  optional<string> nome_host() const override { return finto_.nome_host(); }
  optional<piattaforma::InfoSistema> info_sistema() const override { return finto_.info_sistema(); }
  optional<string> nome_processore() const override { return finto_.nome_processore(); }
  optional<std::uint64_t> memoria_totale_byte() const override {
    return finto_.memoria_totale_byte();
  }
  optional<std::vector<piattaforma::VoceDisinstallazione>> voci_disinstallazione() const override {
    return finto_.voci_disinstallazione();
  }

 private:
  piattaforma::os_linux::SistemaLinux vero_;
  finti::SistemaFinto& finto_;
};

// Binary mode keeps the bytes as they lie on disk. A file that cannot be opened reads as empty.
string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Two lower-case digits a byte: 0xAF gives 10 and 15, so "af".
string esadecimale(std::string_view byte) {
  static constexpr char kCifre[] = "0123456789abcdef";
  string out;
  for (const char c : byte) {
    // char may be signed: without the cast a byte such as 0xC3 would be negative and index outside
    // the table.
    const auto b = static_cast<unsigned char>(c);
    out += kCifre[b >> 4];
    out += kCifre[b & 0xF];
  }
  return out;
}

// The plain forms a secret could be written in: as it is, Base64, hexadecimal.
std::vector<string> forme(const string& segreto) {
  // These are the strings searched for in each file; a secret stored in another encoding would
  // need its form added here.
  return {segreto, finti::base64(segreto), esadecimale(segreto)};
}

// Every regular file under the folder, links not followed, with its bytes.
std::vector<std::pair<fs::path, string>> tutti_i_file(const fs::path& cartella) {
  std::vector<std::pair<fs::path, string>> file;
  for (const auto& voce : fs::recursive_directory_iterator(cartella)) {
    // is_regular_file follows links, so the second test is what leaves out a link to a file. The
    // iterator by default does not enter linked folders.
    if (voce.is_regular_file() && !voce.is_symlink()) {
      file.emplace_back(voce.path(), leggi(voce.path()));
    }
  }
  return file;
}

// The whole process environment the Linux adapter reads, in a temporary home; restored after.
class Segreti : public ::testing::Test {
 protected:
  // Every variable that SetUp changes has to be listed here, since TearDown restores just these.
  static constexpr const char* kVariabili[] = {
      "HOME",        "XDG_DATA_HOME", "QOZ_STATO",  "QOZ_URL",     "QOZ_INTERNET", "http_proxy",
      "https_proxy", "all_proxy",     "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};

  void SetUp() override {
    for (const char* nome : kVariabili) {
      const char* v = std::getenv(nome);
      // nullopt records that the variable was not set, so that TearDown removes it instead of
      // leaving it empty. Saving comes before the first change, and TearDown runs even when an
      // assertion below ends SetUp early.
      salvate_.emplace_back(nome, v ? optional<string>(v) : std::nullopt);
      // The two searches cover both spellings, such as https_proxy and HTTPS_PROXY. Without these
      // variables curl goes straight to the server on loopback.
      if (std::string_view(nome).find("proxy") != std::string_view::npos ||
          std::string_view(nome).find("PROXY") != std::string_view::npos) {
        ::unsetenv(nome);
      }
    }
    const auto base = server.avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    // No QOZ_STATO: the state folder lies in the data folder, beside the protection key.
    ::unsetenv("QOZ_STATO");
    ::setenv("HOME", casa().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp.percorso() / "dati").c_str(), 1);
    ::setenv("QOZ_URL", base->c_str(), 1);
    ::setenv("QOZ_INTERNET", "si", 1);
    // Facts of an invented machine for the link request and the heartbeat; 8ull << 30 is 8 GiB.
    finti::SistemaFinto& s = amb.f.sistema;
    s.host = "PC-PROVA";
    s.info = piattaforma::InfoSistema{"Debian GNU/Linux 12", std::nullopt, std::nullopt};
    s.processore = "CPU di prova";
    s.memoria = 8ull << 30;
    // The application keeps to the mixed system and real HTTP, but to the fake clock and threads,
    // so the test decides when time passes. It is built after the environment is set.
    app.emplace(
        Applicazione::crea({&misto, &amb.f.orologio, &curl, nullptr, nullptr, &amb.f.thread},
                           amb.f.avvio_automatico, false));
    amb.f.shell.aggiungi_finestra(string(FINESTRA_PRINCIPALE));
    app->lega_shell(amb.f.shell);
    ASSERT_TRUE(costruisci_tray(*app));
  }
  void TearDown() override {
    for (const auto& [nome, valore] : salvate_) {
      if (valore) {
        ::setenv(nome.c_str(), valore->c_str(), 1);
      } else {
        ::unsetenv(nome.c_str());
      }
    }
  }
  fs::path casa() const { return tmp.percorso() / "casa"; }
  fs::path stato() const { return tmp.percorso() / "dati" / "Corvanta" / "Account"; }

  // Declared first and so destroyed last: the folder is still there while the application and the
  // server go away.
  finti::CartellaTemporanea tmp;
  finti::ServerSviluppo server;
  piattaforma::os_linux::FabbricaHttpCurl curl;
  test::AmbienteApp amb;
  // Built from the fake inside amb, so it must stay declared after amb.
  SistemaMisto misto{amb.f.sistema};
  optional<Applicazione> app;

 private:
  std::vector<std::pair<string, optional<string>>> salvate_;
};

TEST_F(Segreti, DopoIlCollegamentoIlTokenSoloProtettoEIlSegretoDaNessunaParte) {
  avvia_collegamento(*app);
  // Waits until the linking run sleeps on the fake clock. By then it has asked for its code, which
  // the next line reads.
  ASSERT_TRUE(amb.f.orologio.attendi_dormienti(1));
  const auto codice = server.ultimo_codice();
  ASSERT_TRUE(codice);
  ASSERT_TRUE(server.conferma(*codice));
  // The confirmation must come before this step: the run wakes after its pause, asks again and
  // finds the link made. Advanced earlier, it would find it still pending and go back to sleep.
  amb.f.orologio.avanza(PAUSA_COLLEGAMENTO);
  // Once the background work has ended no file changes any more, so the search below sees the
  // final state.
  ASSERT_TRUE(amb.f.thread.attendi_fine());

  // The run linked and its heartbeat went through.
  const auto pc = server.pc_dell_account("utente@example.com");
  ASSERT_EQ(pc.size(), 1u);
  const string token = pc[0].token;
  // An empty string is found at position 0 of any file, so both the token and the secret must have
  // content for the search to mean something.
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(pc[0].battiti, 1u);
  // Reading the token back through the same system proves that it was stored; otherwise not
  // finding it in clear would say nothing.
  EXPECT_EQ(leggi_token(misto), token);
  EXPECT_EQ(carica_stato(misto).email, "utente@example.com");

  // The secret is taken from the body of a recorded poll, since that is where the agent sends it.
  const auto interrogazioni = server.richieste(Rotta::stato_collegamento);
  ASSERT_FALSE(interrogazioni.empty());
  const auto corpo = nlohmann::json::parse(interrogazioni[0].corpo);
  // The shape is checked first because a const json object must not be indexed by a key it lacks.
  ASSERT_TRUE(corpo.is_object() && corpo.contains("segreto") && corpo["segreto"].is_string());
  const string segreto = corpo["segreto"];
  ASSERT_FALSE(segreto.empty());

  // Every file of the temporary home: the state folder, the protection key, anything else.
  const auto file = tutti_i_file(tmp.percorso());
  std::vector<fs::path> nomi;
  // Paths relative to the temporary home can be compared with fixed names, whatever folder this
  // run was given.
  for (const auto& [percorso, byte] : file) nomi.push_back(fs::relative(percorso, tmp.percorso()));
  // These two checks make sure that the search below has the expected files before it, and does
  // not pass on an empty folder.
  EXPECT_TRUE(std::ranges::find(nomi, fs::path("dati/Corvanta/Account/token.dat")) != nomi.end());
  EXPECT_TRUE(std::ranges::find(nomi, fs::path("dati/Corvanta/Account/stato.json")) != nomi.end());
  for (const auto& [percorso, byte] : file) {
    SCOPED_TRACE(percorso.string());
    // token.dat is searched like the rest: there too the token must not appear in any of the three
    // forms.
    for (const string& forma : forme(token)) {
      EXPECT_EQ(byte.find(forma), string::npos) << "token in chiaro: " << forma;
    }
    for (const string& forma : forme(segreto)) {
      EXPECT_EQ(byte.find(forma), string::npos) << "segreto: " << forma;
    }
  }
}

}  // namespace
}  // namespace qoz
