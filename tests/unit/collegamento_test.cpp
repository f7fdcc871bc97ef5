/*
 * Tests how a PC gets linked to an account. Two tables feed raw reply texts to the parsers, one
 * for the start of a link and one for each poll, and the last test starts the linking worker twice
 * on one application, first with threads refused and then with them allowed, to show that a failed
 * start leaves nothing behind.
 */
#include "agente/collegamento.h"

#include <gtest/gtest.h>

#include "agente/applicazione.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

TEST(NuovoCollegamentoDaTesto, FormeAmmesse) {
  const NuovoCollegamento atteso{"ABC", "s3", "https://x/collega/1"};
  // The reply is an object with three string keys, or an array of exactly three strings in the
  // order codice, segreto, indirizzo. Unknown keys are skipped, even with a known key nested
  // inside, but a repeated key is refused although both values agree. The contents aren't judged:
  // blanks and an empty segreto pass unchanged.
  const std::pair<std::string_view, std::optional<NuovoCollegamento>> casi[] = {
      {R"({"codice":"ABC","segreto":"s3","indirizzo":"https://x/collega/1"})", atteso},
      {" \t\r\n{\"indirizzo\":\"https://x/collega/1\",\"altro\":{\"codice\":1},\"segreto\":\"s3\","
       "\"codice\":\"ABC\"}\n",
       atteso},
      {R"(["ABC","s3","https://x/collega/1"])", atteso},
      {R"({"codice":" a ","segreto":"","indirizzo":"nessun indirizzo"})",
       NuovoCollegamento{" a ", "", "nessun indirizzo"}},
      {R"({"codice":"ABC","segreto":"s3"})", std::nullopt},
      {R"({"codice":"ABC","codice":"ABC","segreto":"s3","indirizzo":"i"})", std::nullopt},
      {R"({"codice":5,"segreto":"s3","indirizzo":"i"})", std::nullopt},
      {R"({"codice":null,"segreto":"s3","indirizzo":"i"})", std::nullopt},
      {R"(["ABC","s3"])", std::nullopt},
      {R"(["ABC","s3","i","x"])", std::nullopt},
      {R"(["ABC","s3",1])", std::nullopt},
      {R"("ABC")", std::nullopt},
      {R"({"codice":"ABC","segreto":"s3","indirizzo":"i"} x)", std::nullopt},
      {"<html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [testo, attesa] : casi)
    EXPECT_EQ(nuovo_collegamento_da_testo(testo), attesa) << testo;
}

TEST(InterrogazioneDaTesto, SoloCollegatoConTokenStringa) {
  using E = EsitoInterrogazione;
  // The parser has no failure result: whatever isn't an object with the exact word collegato and a
  // string token means keep waiting, with an empty token. An empty token string still counts as
  // linked.
  const std::tuple<std::string_view, E, std::string> casi[] = {
      {R"({"stato":"collegato","token":"t1"})", E::collegato, "t1"},
      {R"({"token":"","x":[],"stato":"collegato"})", E::collegato, ""},
      {R"({"stato":"collegato","token":null})", E::ancora, ""},
      {R"({"stato":"collegato","token":7})", E::ancora, ""},
      {R"({"stato":"collegato"})", E::ancora, ""},
      {R"({"stato":"Collegato","token":"t"})", E::ancora, ""},
      {R"({"stato":"in attesa"})", E::ancora, ""},
      {R"({"token":"t"})", E::ancora, ""},
      {R"(["collegato","t"])", E::ancora, ""},
      {"collegato", E::ancora, ""},
  };
  for (const auto& [testo, esito, token] : casi) {
    const auto r = interrogazione_da_testo(testo);
    EXPECT_EQ(r.esito, esito) << testo;
    EXPECT_EQ(r.token, token) << testo;
  }
}

TEST(AvviaCollegamento, ThreadRifiutatoNonLasciaLaCorsa) {
  test::AmbienteApp amb;
  const Applicazione app = amb.crea_app();
  *app.app().errore_collegamento.blocca() = Problema::server;
  // The error set above makes the clearing visible: it goes away even though no worker starts.
  amb.f.thread.rifiuta = true;
  avvia_collegamento(app);
  EXPECT_FALSE(app.app().collegamento_in_corso.load());
  EXPECT_FALSE(*app.app().errore_collegamento.blocca());
  EXPECT_TRUE(amb.f.thread.nomi().empty());

  // No HTTP port: the next start runs and fails as no answer with the internet down.
  amb.f.thread.rifiuta = false;
  amb.f.sistema.imposta_variabile("QOZ_INTERNET", "no");
  avvia_collegamento(app);
  // The worker sets the error and frees the flag on its own thread, so both can be read only once
  // it has ended.
  ASSERT_TRUE(amb.f.thread.attendi_fine());
  EXPECT_EQ(*app.app().errore_collegamento.blocca(), Problema::connessione);
  EXPECT_FALSE(app.app().collegamento_in_corso.load());
}

}  // namespace
}  // namespace qoz
