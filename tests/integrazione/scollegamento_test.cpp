// Unlinking and the account's PCs against the development server.
#include "agente/scollegamento.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../unit/ambiente_app.h"
#include "agente/applicazione.h"
#include "agente/tray.h"
#include "piattaforma/linux/http_curl.h"
#include "rete_locale.h"
#include "server_sviluppo.h"

namespace qoz {
namespace {

using finti::Guasto;
using finti::Rotta;
using ::testing::ElementsAre;

// Both PCs of the fixture belong to this account, so either may unlink the other.
constexpr std::string_view EMAIL = "utente@example.com";

class Scollegamento : public ::testing::Test {
 protected:
  void SetUp() override {
    qoz::test::senza_proxy();
    const auto base = server.avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    // Requests travel through the real curl adapter to the development server, while files,
    // environment and shell stay the fakes of amb.
    amb.http = &curl;
    // Set in the fake system and not in the process, so nothing has to be restored afterwards.
    amb.f.sistema.imposta_variabile("QOZ_URL", *base);
    amb.f.sistema.imposta_variabile("QOZ_INTERNET", "si");
    questo = server.aggiungi_pc(EMAIL, finti::PcSeme{"Questo", "Debian 12", {}, {}, {}});
    altro = server.aggiungi_pc(EMAIL, finti::PcSeme{"Altro", {}, "2024-05-01T09:30:00Z", {}, {}});
    // The token is stored before the application and its tray are built, so that they start from a
    // linked PC.
    ASSERT_TRUE(salva_token(amb.f.sistema, questo.token));
    app.emplace(amb.crea_app());
    ASSERT_TRUE(costruisci_tray(*app));
  }

  // The order of these members matters: app comes last and is destroyed first, while the server,
  // curl and environment it works with still exist.
  finti::ServerSviluppo server;
  piattaforma::os_linux::FabbricaHttpCurl curl;
  test::AmbienteApp amb;
  finti::PcCreato questo, altro;
  // Filled only in SetUp, once the address of the server is known.
  std::optional<Applicazione> app;
};

TEST_F(Scollegamento, ElencoDelServerNelSuoOrdine) {
  // The true and false at the end come from the server, which tells the asking PC by its token.
  // Fields left out of the seed arrive as nullopt: the contact for the first PC, the system for
  // the second.
  const auto elenco = richiesta_elenco_pc(*app);
  EXPECT_THAT(elenco,
              ElementsAre(AltroPc{questo.id, "Questo", "Debian 12", std::nullopt, true},
                          AltroPc{altro.id, "Altro", std::nullopt, "2024-05-01T09:30:00Z", false}));
  const auto r = server.richieste(Rotta::pc);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer " + questo.token);
}

TEST_F(Scollegamento, ElencoVuotoSuOgniErrore) {
  // Two of the bodies are valid JSON of the wrong shape: a lone object where an array is due, and
  // an element without `questo`. The last is 5u << 20, or 5242880, blanks.
  const Guasto guasti[] = {
      Guasto::con_stato(401, R"([])"),
      Guasto::con_stato(404),
      Guasto::con_corpo(R"({"id":"pc-1","nome":"x","questo":true})"),
      Guasto::con_corpo(R"([{"id":"pc-1","nome":"x"}])"),
      Guasto::non_json(),
      Guasto::interrotto(4),
      Guasto::enorme(5u << 20, ' '),
  };
  for (const Guasto& g : guasti) {
    server.guasta(Rotta::pc, g);
    // The message shows 200 for a fault that sets no status of its own.
    EXPECT_TRUE(richiesta_elenco_pc(*app).empty()) << g.stato.value_or(200);
  }
}

// The second call repeats the same id: the PC is gone by then, so the 404 becomes false, yet the
// request is still sent.
TEST_F(Scollegamento, AltroPcScollegato) {
  EXPECT_TRUE(richiesta_scollega_altro_pc(*app, altro.id));  // 204
  EXPECT_EQ(server.pc_dell_account(EMAIL).size(), 1u);
  EXPECT_FALSE(richiesta_scollega_altro_pc(*app, altro.id));  // now 404
  const auto r = server.richieste(Rotta::scollega_pc);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].percorso, "/api/v1/pc/" + altro.id + "/scollega");
  EXPECT_EQ(r[0].corpo, "{}");
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer " + questo.token);
}

TEST_F(Scollegamento, IdComeUnSoloSegmento) {
  const auto strano = server.aggiungi_pc(EMAIL, finti::PcSeme{"Strano", {}, {}, "a/../b è", {}});
  EXPECT_TRUE(richiesta_scollega_altro_pc(*app, strano.id));
  // ".." alone would otherwise be a dot segment, taking the request to /api/v1/scollega.
  EXPECT_FALSE(richiesta_scollega_altro_pc(*app, ".."));
  const auto r = server.richieste(Rotta::scollega_pc);
  ASSERT_EQ(r.size(), 2u);
  // The slashes inside the id become %2F, the dots %2E, the blank %20 and the accented letter its
  // two UTF-8 bytes, so the whole id stays one path segment.
  EXPECT_EQ(r[0].percorso, "/api/v1/pc/a%2F%2E%2E%2Fb%20%C3%A8/scollega");
  EXPECT_EQ(r[1].percorso, "/api/v1/pc/%2E%2E/scollega");
  // The dotted id did not reach the endpoint that unlinks this PC, whose token therefore still
  // works.
  EXPECT_TRUE(server.richieste(Rotta::scollega).empty());
  EXPECT_TRUE(server.pc_del_token(questo.token));
}

TEST_F(Scollegamento, AltroPcSenzaTokenNessunaRichiesta) {
  // From here both calls must give up before the network, as the empty request lists show.
  rimuovi_token(amb.f.sistema);
  EXPECT_FALSE(richiesta_scollega_altro_pc(*app, altro.id));
  EXPECT_TRUE(richiesta_elenco_pc(*app).empty());
  EXPECT_TRUE(server.richieste(Rotta::scollega_pc).empty());
  EXPECT_TRUE(server.richieste(Rotta::pc).empty());
}

TEST_F(Scollegamento, QuestoPcScollegatoDalServer) {
  // Each of these fields is given a value other than its default, so that equality with Stato{}
  // below proves a full reset.
  Stato prima;
  prima.ultimoContattoMs = 1;
  prima.email = "utente@example.com";
  prima.aggiornaAuto = false;
  amb.scrivi_stato(prima);
  *app->app().rilasci.blocca() = {{"alfa", "1.0", "i", "s", "f"}};
  scollega_questo_pc(*app);

  const auto r = server.richieste(Rotta::scollega);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].corpo, "{}");
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer " + questo.token);
  EXPECT_FALSE(server.pc_del_token(questo.token));
  EXPECT_FALSE(leggi_token(amb.f.sistema));
  EXPECT_EQ(carica_stato(amb.f.sistema), Stato{});
  EXPECT_EQ(amb.f.shell.tray(ID_TRAY)->tooltip, "QOZ Account: da collegare");
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(std::string(EVENTO_AGGIORNATO)));
  EXPECT_EQ(app->app().rilasci.blocca()->size(), 1u);  // nothing in App changes
}

// The server's answer does not matter to the local side: token and account state go in all four
// rounds.
TEST_F(Scollegamento, QuestoPcScollegatoQualunqueRispostaDelServer) {
  // nullopt stops the server for good, so it has to be the last round.
  const std::optional<Guasto> guasti[] = {Guasto::con_stato(401), Guasto::con_stato(500),
                                          Guasto::interrotto(1), std::nullopt};
  for (const auto& g : guasti) {
    // The round before removed the token, so each one stores it again.
    ASSERT_TRUE(salva_token(amb.f.sistema, questo.token));
    Stato prima;
    prima.avvioAutomatico = false;
    prima.problema = Problema::server;
    amb.scrivi_stato(prima);
    if (g) {
      server.guasta(Rotta::scollega, *g);
    } else {
      server.ferma();  // no answer at all
    }
    scollega_questo_pc(*app);
    EXPECT_FALSE(leggi_token(amb.f.sistema));
    // Only the automatic start setting outlives the unlinking; the recorded problem goes back to
    // its default.
    Stato atteso;
    atteso.avvioAutomatico = false;
    EXPECT_EQ(carica_stato(amb.f.sistema), atteso);
  }
  // One event for each of the four rounds.
  EXPECT_EQ(amb.f.shell.eventi().size(), 4u);
}

}  // namespace
}  // namespace qoz
