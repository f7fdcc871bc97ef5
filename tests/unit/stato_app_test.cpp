/*
 * Checks the JSON that stato_app builds for the page, both as exact text and field by field. Tests
 * change the fake system through amb, write the saved state or fill the application's locked
 * in-memory fields, then call stato_app, which reads those sources afresh. The fixture supplies
 * fixed machine facts and an empty list of installed programs. The parameterised suite near the
 * end reuses that fixture to set one installed program against different release lists.
 */
#include "agente/stato_app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agente/battito.h"
#include "agente/json.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

using nlohmann::json;

// The keys stand in alphabetical order because nlohmann::json keeps objects sorted, and the
// exact-text tests splice this string in unchanged. The ramGb of 16 comes from the 16 * 1024^3
// bytes set in the fixture.
const std::string MACCHINA =
    R"({"nome":"PC-PROVA","processore":"CPU di prova","ramGb":16,"sistema":"Debian 12"})";

// The default publisher is one whose programs are listed; an entry with another publisher is left
// out of programmi.
piattaforma::VoceDisinstallazione voce(std::string nome, std::string versione,
                                       std::string editore = "Corvanta S.r.l.") {
  return {nome, editore, nome, versione};
}

Rilascio rilascio(std::string slug, std::string versione) {
  return {slug, versione, "https://account.qoz.example/rilasci/" + slug, "00", "firma"};
}

// Members are built in declaration order, so amb must stay above app, which is made from it. The
// constructor body runs after both, so the machine facts are set once the application already
// exists; that works because they are read when stato_app is called.
class StatoAppTest : public ::testing::Test {
 protected:
  StatoAppTest() {
    amb.f.sistema.host = "PC-PROVA";
    amb.f.sistema.info = piattaforma::InfoSistema{"Debian 12", std::nullopt, std::nullopt};
    amb.f.sistema.processore = "CPU di prova";
    amb.f.sistema.memoria = 16ull * 1024 * 1024 * 1024;
    amb.f.sistema.voci = std::vector<piattaforma::VoceDisinstallazione>{};
  }

  // The text the page receives.
  std::string testo() { return json_rigido::compatto(stato_app(app)); }
  // Comparing parsed values lets a test look at single keys, while testo() also pins key order and
  // formatting.
  json oggetto() { return stato_app(app); }

  test::AmbienteApp amb;
  Applicazione app = amb.crea_app();
};

// With nothing on disk the two automatic options default to true, and the values that have no
// source yet are null rather than absent.
TEST_F(StatoAppTest, NienteSalvatoENonCollegato) {
  EXPECT_EQ(testo(),
            R"({"aggiornaAuto":true,"avvioAutomatico":true,"avvisato":false,"codice":null,)"
            R"("collegato":false,"email":null,"erroreCollegamento":null,"macchina":)" +
                MACCHINA +
                R"(,"problema":null,"programmi":[],"testoProblema":null,)"
                R"("ultimoContattoMs":null,"versione":"0.3.1"})");
}

// Zeta is entered first but comes out after Editor Più, and Altro is dropped for its publisher.
// The slug loses the accented letter, giving "editor-pi", and the entry in stati is found by slug,
// not by name. The negative contact time passes through unchanged, and testoProblema stays null
// because avvisato is false even though a problem is set.
TEST_F(StatoAppTest, TuttoImpostatoNelTestoEsatto) {
  amb.collega();
  Stato s;
  s.ultimoContattoMs = -1234;
  s.problema = Problema::connessione;
  s.problemaDalMs = 99;
  s.avvisato = false;
  s.avvioAutomatico = false;
  s.email = "utente@example.com";
  s.aggiornaAuto = false;
  amb.scrivi_stato(s);
  *app.app().collegamento.blocca() = CollegamentoInAttesa{"ABCD-1234", "https://x/collega/1"};
  *app.app().errore_collegamento.blocca() = Problema::server;
  amb.f.sistema.voci = std::vector{voce("Zeta", "1.0"), voce("Editor Più", "2.1"),
                                   voce("Altro", "1.0", "Altra ditta")};
  (*app.app().stati.blocca())["zeta"] = "download non riuscito";
  EXPECT_EQ(testo(), R"({"aggiornaAuto":false,"avvioAutomatico":false,"avvisato":false,)"
                     R"("codice":"ABCD-1234","collegato":true,"email":"utente@example.com",)"
                     R"("erroreCollegamento":"server","macchina":)" +
                         MACCHINA +
                         R"(,"problema":"connessione","programmi":[)"
                         R"({"nome":"Editor Più","nuova":null,"slug":"editor-pi","stato":null,)"
                         R"("versione":"2.1"},)"
                         R"({"nome":"Zeta","nuova":null,"slug":"zeta",)"
                         R"("stato":"download non riuscito","versione":"1.0"}],)"
                         R"("testoProblema":null,"ultimoContattoMs":-1234,"versione":"0.3.1"})");
}

// The text needs both a problem and avvisato; with either one missing it is null, while problema
// and avvisato are still reported as saved. TESTI_PROBLEMA is indexed 0 for connessione, 1 for
// server and 2 for account.
TEST_F(StatoAppTest, TestoDelProblemaSoloQuandoAvvisato) {
  struct Caso {
    const char* nome;
    std::optional<Problema> problema;
    bool avvisato;
    // A json value can hold either the text or null, so one comparison serves all the cases.
    json testo;
  };
  const Caso casi[] = {
      {"account avvisato", Problema::account, true, std::string(TESTI_PROBLEMA[2])},
      {"connessione avvisata", Problema::connessione, true, std::string(TESTI_PROBLEMA[0])},
      {"server avvisato", Problema::server, true, std::string(TESTI_PROBLEMA[1])},
      {"server non avvisato", Problema::server, false, nullptr},
      {"avvisato senza problema", std::nullopt, true, nullptr},
  };
  for (const Caso& c : casi) {
    Stato s;
    s.problema = c.problema;
    s.avvisato = c.avvisato;
    amb.scrivi_stato(s);
    const json o = oggetto();
    EXPECT_EQ(o["testoProblema"], c.testo) << c.nome;
    EXPECT_EQ(o["problema"], problema_json(c.problema)) << c.nome;
    EXPECT_EQ(o["avvisato"], c.avvisato) << c.nome;
  }
}

// Breaks the sources together: the state file is malformed, the token belongs to another user and
// the system queries return nothing. The page must still get a complete object made of fallback
// values.
TEST_F(StatoAppTest, FontiIlleggibiliDannoIValoriPredefiniti) {
  amb.collega();
  ASSERT_TRUE(amb.f.sistema.scrivi_file(amb.cartella_stato() / "stato.json", "{non json"));
  amb.f.sistema.utente = "un altro utente";  // token.dat no longer unprotects
  amb.f.sistema.host.reset();
  amb.f.sistema.info.reset();
  amb.f.sistema.processore.reset();
  amb.f.sistema.memoria.reset();
  amb.f.sistema.voci.reset();
  const json o = oggetto();
  EXPECT_EQ(o["collegato"], false);
  EXPECT_EQ(o["avvioAutomatico"], true);
  EXPECT_EQ(o["aggiornaAuto"], true);
  EXPECT_EQ(o["email"], nullptr);
  EXPECT_EQ(o["programmi"], json::array());
  EXPECT_EQ(o["macchina"],
            json::parse(R"({"nome":"PC","processore":"","ramGb":0,"sistema":"Windows"})"));
  // Guards the shape of the object: a key dropped or added on this path changes the count.
  EXPECT_EQ(o.size(), 13u);
}

// Whole objects are compared, so a change in one source must alter its own keys and nothing else.
// Undoing the changes must bring back the first result, which shows that nothing is remembered
// between calls.
TEST_F(StatoAppTest, OgniChiamataRileggeLeFonti) {
  const json primo = oggetto();
  EXPECT_EQ(oggetto(), primo);
  amb.collega();
  *app.app().collegamento.blocca() = CollegamentoInAttesa{"C1", "https://x"};
  // Starts from the first result and changes two keys only; the address of the pending link has no
  // key of its own.
  json atteso = primo;
  atteso["collegato"] = true;
  atteso["codice"] = "C1";
  EXPECT_EQ(oggetto(), atteso);
  *app.app().collegamento.blocca() = std::nullopt;
  rimuovi_token(amb.f.sistema);
  EXPECT_EQ(oggetto(), primo);
}

TEST(ProblemaJson, NullOIlNome) {
  EXPECT_EQ(problema_json(std::nullopt), nullptr);
  EXPECT_EQ(problema_json(Problema::connessione), "connessione");
  EXPECT_EQ(problema_json(Problema::server), "server");
  EXPECT_EQ(problema_json(Problema::account), "account");
}

// --- Available updates: the first newer release of the program's slug ------------------

struct CasoNuova {
  // Also becomes the test's name through the generator below, so it must be unique and hold only
  // letters, digits or underscores.
  const char* nome;
  std::vector<Rilascio> rilasci;
  std::string installata;
  json nuova;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CasoNuova; without it a failure would print the raw bytes of the struct.
void PrintTo(const CasoNuova& c, std::ostream* os) { *os << c.nome; }

class NuovaVersione : public StatoAppTest, public ::testing::WithParamInterface<CasoNuova> {};

// The status is set in each case to show that it is reported whether or not there is a newer
// version.
TEST_P(NuovaVersione, DalPrimoRilascioPiuNuovo) {
  const CasoNuova& c = GetParam();
  amb.f.sistema.voci = std::vector{voce("Abc", c.installata)};
  *app.app().rilasci.blocca() = c.rilasci;
  (*app.app().stati.blocca())["abc"] = "in corso";
  const json programmi = oggetto()["programmi"];
  ASSERT_EQ(programmi.size(), 1u);
  EXPECT_EQ(programmi[0]["nuova"], c.nuova);
  EXPECT_EQ(programmi[0]["stato"], "in corso");
  EXPECT_EQ(programmi[0]["versione"], c.installata);
}

INSTANTIATE_TEST_SUITE_P(
    StatoApp, NuovaVersione,
    ::testing::Values(
        CasoNuova{"PiuVecchiaPrimaDellaPiuNuova",
                  {rilascio("abc", "1.0"), rilascio("abc", "2.0"), rilascio("abc", "3.0")},
                  "1.5",
                  "2.0"},
        CasoNuova{"ZeriMancantiNonFannoPiuNuova", {rilascio("abc", "1.2.0")}, "1.2", nullptr},
        CasoNuova{"NumeriNonCifre", {rilascio("abc", "1.10")}, "1.9", "1.10"},
        CasoNuova{"UgualeNonEPiuNuova", {rilascio("abc", "1.9")}, "1.9", nullptr},
        CasoNuova{"AltroSlugOMaiuscole",
                  {rilascio("abd", "9.0"), rilascio("ABC", "9.0"), rilascio("abc ", "9.0")},
                  "1.0",
                  nullptr},
        CasoNuova{"ElencoVuoto", {}, "1.0", nullptr}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// Entries come from the installed programs, so the xyz release adds none, and abc at the same
// version offers no update.
TEST_F(StatoAppTest, RilascioSenzaProgrammaInstallatoNonDaVoci) {
  amb.f.sistema.voci = std::vector{voce("Abc", "1.0")};
  *app.app().rilasci.blocca() = {rilascio("xyz", "2.0"), rilascio("abc", "1.0")};
  const json programmi = oggetto()["programmi"];
  ASSERT_EQ(programmi.size(), 1u);
  EXPECT_EQ(programmi[0]["slug"], "abc");
  EXPECT_EQ(programmi[0]["nuova"], nullptr);
}

}  // namespace
}  // namespace qoz
