// The release list from the development server, and the refresh of App.rilasci.
#include "agente/rilasci.h"

#include "agente/archivio.h"
#include "ambiente_rilasci.h"
#include "versione.h"

namespace qoz {
namespace {

using finti::Guasto;
using finti::Rotta;

class Rilasci : public test::AmbienteRilasci {
 public:
  // The PC and its token exist on the server only; a test that needs the agent linked calls
  // collega() itself.
  void SetUp() override {
    AmbienteRilasci::SetUp();
    finti::PcSeme pc;
    pc.nome = "PC-PROVA";
    token = server.aggiungi_pc("utente@example.com", pc).token;
  }
  void collega() { ASSERT_TRUE(salva_token(sistema, token)); }
  // Copies the list while the temporary from blocca() lives, so comparisons work on a snapshot.
  std::vector<Rilascio> attuali() { return *app().app().rilasci.blocca(); }

  std::string token;
};

// The publishing order b, a, b is sorted neither by slug nor by version and repeats a slug, so
// sorting or merging entries would break the equality.
TEST_F(Rilasci, ElencoNellOrdineDelServer) {
  const Rilascio b = test::come_rilascio(server.pubblica_rilascio("b", "2.0", "B"));
  const Rilascio a = test::come_rilascio(server.pubblica_rilascio("a", "1.0", "A"));
  const Rilascio b2 = test::come_rilascio(server.pubblica_rilascio("b", "1.0", "b"));
  EXPECT_EQ(elenco_rilasci(app(), token), (std::vector{b, a, b2}));
  const auto richieste = server.richieste(Rotta::rilasci);
  ASSERT_EQ(richieste.size(), 1u);
  EXPECT_EQ(richieste[0].metodo, "GET");
  EXPECT_EQ(richieste[0].percorso, "/api/v1/rilasci");
  EXPECT_EQ(richieste[0].intestazione("Authorization"), "Bearer " + token);
  EXPECT_EQ(richieste[0].intestazione("User-Agent"), "QOZ-Account/" + std::string(VERSIONE));
  EXPECT_TRUE(richieste[0].corpo.empty());
}

TEST_F(Rilasci, NessunElencoSenzaUnaRispostaBuona) {
  server.pubblica_rilascio("a", "1.0", "A");
  const struct {
    const char* nome;
    std::optional<Guasto> guasto;
    // An empty token stands for the valid one of the fixture; only the first case sends an unknown
    // one.
    std::string token;
  } casi[] = {
      {"401", std::nullopt, "token-sconosciuto"},
      {"500", Guasto::con_stato(500, "[]"), ""},
      {"204", Guasto::con_stato(204), ""},
      {"corpo vuoto", Guasto::con_corpo(""), ""},
      {"non JSON", Guasto::non_json(), ""},
      {"oggetto", Guasto::con_corpo("{}"), ""},
      {"interrotto", Guasto::interrotto(2), ""},
      {"elemento cattivo", Guasto::con_corpo(R"([["a","1","u","s"]])"), ""},
  };
  for (const auto& c : casi) {
    // Clears the fault of the round before, so that the 401 case is answered by the healthy server
    // and each later case has just its own fault.
    server.ripara_tutto();
    if (c.guasto) server.guasta(Rotta::rilasci, *c.guasto);
    // nullopt means that no usable list came. It differs from an empty list, which is a good
    // answer and empties App.rilasci.
    EXPECT_EQ(elenco_rilasci(app(), c.token.empty() ? token : c.token), std::nullopt) << c.nome;
  }
  // No server at all.
  server.ferma();
  EXPECT_EQ(elenco_rilasci(app(), token), std::nullopt);
}

// collega() is not called: the server knows the token, but the agent has none stored.
TEST_F(Rilasci, SenzaTokenNessunaRichiesta) {
  server.pubblica_rilascio("a", "1.0", "A");
  aggiorna_elenco_rilasci(app());
  EXPECT_TRUE(server.richieste(Rotta::rilasci).empty());
  EXPECT_TRUE(attuali().empty());
  EXPECT_EQ(eventi_aggiornato(), 0u);
}

TEST_F(Rilasci, UnElencoNuovoSostituisceQuelloVecchio) {
  collega();
  *app().app().rilasci.blocca() = {Rilascio{"vecchio", "1", "", "", ""}};
  const Rilascio a = test::come_rilascio(server.pubblica_rilascio("a", "1.0", "A"));
  aggiorna_elenco_rilasci(app());
  // The old entry is gone: the new list replaces it and is not merged with it.
  EXPECT_EQ(attuali(), std::vector{a});
  EXPECT_EQ(eventi_aggiornato(), 1u);

  // An empty array empties it.
  server.imposta_rilasci({});
  aggiorna_elenco_rilasci(app());
  EXPECT_TRUE(attuali().empty());
  // The count runs over the whole test: one event for each of the two refreshes, the emptying one
  // included.
  EXPECT_EQ(eventi_aggiornato(), 2u);
}

TEST_F(Rilasci, UnFallimentoNonCambiaNulla) {
  collega();
  const std::vector<Rilascio> prima = {Rilascio{"vecchio", "1", "", "", ""}};
  *app().app().rilasci.blocca() = prima;
  server.pubblica_rilascio("a", "1.0", "A");
  for (const Guasto& g : {Guasto::con_corpo(""), Guasto::con_stato(401), Guasto::interrotto()}) {
    server.guasta(Rotta::rilasci, g);
    aggiorna_elenco_rilasci(app());
  }
  // Three requests for three refreshes: every fault was really met, and none was tried again.
  EXPECT_EQ(server.richieste(Rotta::rilasci).size(), 3u);
  EXPECT_EQ(attuali(), prima);
  EXPECT_EQ(eventi_aggiornato(), 0u);
  // Not even the 401 leaves an entry in stati.
  EXPECT_TRUE(app().app().stati.blocca()->empty());
}

}  // namespace
}  // namespace qoz
