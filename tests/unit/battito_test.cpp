/*
 * Tests the heartbeat from its pure parts up to a whole run. Tables fix the wait after errors, the
 * threshold read from the environment, the JSON body sent and the email taken from a reply. The
 * runs of esegui_battito then use an AmbienteApp whose HTTP factory can't build a client, and
 * check what is left in the busy flag, the schedule, the failure count and on disk.
 */
#include "agente/battito.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agente/json.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

using namespace std::chrono_literals;

// The argument is the number of failures before the current one is added, so a first failure
// passes 0 and waits 60 s. From 4 on the wait stays at six hours, even for UINT64_MAX.
TEST(AttesaDopoErrore, PerConteggioPrimaDellAumento) {
  const std::pair<std::uint64_t, std::chrono::seconds> casi[] = {
      {0, 60s}, {1, 300s}, {2, 1800s}, {3, 7200s}, {4, 21600s}, {5, 21600s}, {UINT64_MAX, 21600s}};
  for (const auto& [falliti, attesa] : casi)
    EXPECT_EQ(attesa_dopo_errore(falliti), attesa) << falliti;
}

TEST(SogliaAvviso, GrammaticaEsatta) {
  struct Caso {
    std::optional<std::string> valore;
    std::int64_t attesa;
  };
  const std::int64_t D = SOGLIA_AVVISO_PREDEFINITA_MS;
  // The whole text must be digits with at most one sign, read as seconds. 9223372036854775 times
  // 1000 still fits in 64 bits; one second more gives 9223372036854776000, above the maximum of
  // 9223372036854775807, so the default applies.
  const Caso casi[] = {
      {std::nullopt, D},
      {"0", 0},
      {"+60", 60'000},
      {"60", 60'000},
      {"-5", -5'000},
      {"-0", 0},
      {"007", 7'000},
      {"abc", D},
      {"", D},
      {"+", D},
      {"-", D},
      {" 60", D},
      {"60 ", D},
      {"60s", D},
      {"+-5", D},
      {"--5", D},
      {"6.0", D},
      {"9223372036854775", 9'223'372'036'854'775'000},
      {"9223372036854776", D},  // milliseconds past 64 bits
      {"-9223372036854776", D},
      {"9223372036854775808", D},  // seconds past 64 bits
      {"99999999999999999999999", D},
  };
  for (const Caso& c : casi) {
    // A new fake for each row, so that no row sees the variable of another.
    finti::SistemaFinto s;
    if (c.valore) s.imposta_variabile("QOZ_SOGLIA_SECONDI", *c.valore);
    EXPECT_EQ(soglia_avviso_ms(s), c.attesa) << (c.valore ? "\"" + *c.valore + "\"" : "unset");
  }
}

TEST(PausaMonitor, DueSecondiConStatoAncheVuoto) {
  finti::SistemaFinto s;
  EXPECT_EQ(pausa_monitor(s), 30s);
  // Being set is what counts: an empty value shortens the pause too.
  s.imposta_variabile("QOZ_STATO", "");
  EXPECT_EQ(pausa_monitor(s), 2s);
}

TEST(CorpoBattito, ChiaviInOrdineESenzaNome) {
  const Macchina m{"PC-PROVA", "Windows 11 Pro 23H2", "CPU \"x\"", 8};
  // Comparing the exact text fixes key order and escaping, and shows that neither the PC name nor
  // the product names are sent.
  EXPECT_EQ(
      json_rigido::compatto(corpo_battito(m, {{"alfa", "Alfa", "1.0"}, {"beta", "Beta", "2"}})),
      R"({"processore":"CPU \"x\"","prodotti":[{"slug":"alfa","versione":"1.0"},)"
      R"({"slug":"beta","versione":"2"}],"ramGb":8,"sistema":"Windows 11 Pro 23H2"})");
  EXPECT_EQ(
      json_rigido::compatto(corpo_battito(m, {})),
      R"({"processore":"CPU \"x\"","prodotti":[],"ramGb":8,"sistema":"Windows 11 Pro 23H2"})");
}

TEST(EmailDaCorpo, SoloUnaStringa) {
  // An empty string counts as an email, while a repeated key refuses the whole body.
  const std::pair<std::string_view, std::optional<std::string>> casi[] = {
      {R"({"email":"a@b.it"})", "a@b.it"},
      {R"( {"altro":1,"email":""} )", ""},
      {R"({"email":null})", std::nullopt},
      {R"({"email":5})", std::nullopt},
      {R"({"email":"a","email":"b"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["a@b.it"])", std::nullopt},
      {R"("a@b.it")", std::nullopt},
      {"<html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [corpo, attesa] : casi) EXPECT_EQ(email_da_corpo(corpo), attesa) << corpo;
}

// A client factory that never gives a client.
class FabbricaGuasta final : public piattaforma::FabbricaHttp {
 public:
  std::expected<std::unique_ptr<piattaforma::ClienteHttp>, Errore> crea(
      const piattaforma::ImpostazioniHttp&) override {
    return std::unexpected(Errore("niente client"));
  }
};

TEST(EseguiBattito, SenzaTokenNonToccaNulla) {
  test::AmbienteApp amb;
  FabbricaGuasta fabbrica;
  amb.http = &fabbrica;
  const Applicazione app = amb.crea_app();
  // A copy, so the lock isn't held while the heartbeat runs.
  const auto prima = *app.app().prossimo_battito.blocca();
  esegui_battito(app);
  EXPECT_FALSE(app.app().battito_in_corso.load());
  EXPECT_EQ(*app.app().prossimo_battito.blocca(), prima);
  EXPECT_FALSE(std::filesystem::exists(amb.cartella_stato() / "stato.json"));
  EXPECT_TRUE(amb.f.shell.eventi().empty());
}

TEST(EseguiBattito, ClientNonCostruibileLasciaLiberoIlPosto) {
  test::AmbienteApp amb;
  FabbricaGuasta fabbrica;
  amb.http = &fabbrica;
  // With a token the run gets as far as asking for a client. When that fails it must free the busy
  // flag, which would otherwise block later heartbeats.
  amb.collega();
  const Applicazione app = amb.crea_app();
  const auto prima = *app.app().prossimo_battito.blocca();
  esegui_battito(app);
  EXPECT_FALSE(app.app().battito_in_corso.load());
  EXPECT_EQ(*app.app().prossimo_battito.blocca(), prima);
  // A client that can't be built isn't counted as a failed heartbeat, so the wait doesn't grow.
  EXPECT_EQ(*app.app().battiti_falliti.blocca(), 0u);
  EXPECT_FALSE(std::filesystem::exists(amb.cartella_stato() / "stato.json"));
  EXPECT_TRUE(amb.f.shell.eventi().empty());
}

TEST(EseguiBattito, OccupatoNonToccaNulla) {
  test::AmbienteApp amb;
  FabbricaGuasta fabbrica;
  amb.http = &fabbrica;
  amb.collega();
  const Applicazione app = amb.crea_app();
  app.app().battito_in_corso.store(true);
  esegui_battito(app);
  EXPECT_TRUE(app.app().battito_in_corso.load());  // the running one clears it, not this one
}

TEST(TestiProblema, UnoPerTipo) {
  EXPECT_THAT(std::string(testo_problema(Problema::connessione)),
              ::testing::StartsWith("Questo PC non riesce"));
  EXPECT_THAT(std::string(testo_problema(Problema::server)),
              ::testing::StartsWith("Il servizio Corvanta"));
  EXPECT_THAT(std::string(testo_problema(Problema::account)),
              ::testing::HasSubstr("non è più collegato"));
}

}  // namespace
}  // namespace qoz
