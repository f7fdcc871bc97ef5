/*
 * Checks the context that crea_contesto builds from the embedded configuration, and checks that
 * damaged configurations are refused with an error naming the key at fault. Both tests start from
 * embedded data: one compares the finished context field by field, the other parses the embedded
 * JSON, breaks one thing per case and hands the dumped text to contesto_da_configurazione. The
 * expected values are written out here, so a change to the embedded configuration or to its
 * resource files has to be repeated in the first test.
 */
#include "agente/contesto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "agente/incorporati.h"

namespace qoz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Contesto, DallaConfigurazioneIncorporata) {
  const auto c = crea_contesto();
  // Stops the test on failure, because every check below dereferences c.
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->nome_prodotto, "QOZ Account");
  EXPECT_EQ(c->versione, "0.3.1");
  EXPECT_EQ(c->descrizione, "QOZ Account: l'account unico per i programmi di Corvanta");
  // A reverse-domain name, as the session bus needs: at least two dot-separated parts.
  EXPECT_GE(std::ranges::count(c->identificatore, '.'), 1) << c->identificatore;
  // The two literals are joined into one string, so the blank after "data:;" counts in the
  // comparison.
  EXPECT_EQ(c->politica_sicurezza,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self'");
  EXPECT_TRUE(c->oggetto_globale);
  // Granted to the window "principale" alone.
  ASSERT_EQ(c->permessi.size(), 1u);
  EXPECT_THAT(c->permessi.at("principale"), ElementsAre("event:listen", "event:unlisten"));

  // The size is asserted first because indexing an empty vector would be undefined behaviour.
  ASSERT_EQ(c->finestre.size(), 1u);
  const auto& f = c->finestre[0];
  EXPECT_EQ(f.etichetta, "principale");
  EXPECT_EQ(f.pagina_iniziale, "index.html");
  EXPECT_EQ(f.titolo, "QOZ Account");
  EXPECT_EQ(f.larghezza, 520);
  EXPECT_EQ(f.altezza, 340);
  EXPECT_TRUE(f.centrata);
  EXPECT_FALSE(f.ridimensionabile);
  EXPECT_FALSE(f.massimizzabile);
  EXPECT_TRUE(f.minimizzabile);
  EXPECT_FALSE(f.visibile);

  std::vector<std::string> percorsi;
  for (const auto& file : c->file) percorsi.emplace_back(file.percorso);
  // Sorting makes the check independent of the embedding order. The list is still exact: one
  // resource more or less fails the test.
  std::ranges::sort(percorsi);
  EXPECT_THAT(percorsi, ElementsAre("/app.js", "/icona.png", "/index.html", "/stile.css"));
  ASSERT_TRUE(c->icona_finestra_png);
  EXPECT_EQ(*c->icona_finestra_png, incorporati::icona_applicazione());
}

TEST(Contesto, ConfigurazioneNonValida) {
  const nlohmann::json buona = nlohmann::json::parse(incorporati::configurazione_shell());
  struct Caso {
    const char* nome;
    // Edits the configuration in place; chiave is the key that the resulting error must mention.
    std::function<void(nlohmann::json&)> guasta;
    const char* chiave;
  };
  // Each entry makes a single change, so a refusal can be tied to its key. The changes cover
  // missing keys, wrong types, null, empty lists and sizes out of range: 1LL << 40 is
  // 1099511627776, a valid JSON integer that does not fit in 32 bits. The key "altra" is added
  // under "permessi" without a window of that label.
  const Caso casi[] = {
      {"nome mancante", [](nlohmann::json& j) { j.erase("nomeProdotto"); }, "nomeProdotto"},
      {"identificatore numero", [](nlohmann::json& j) { j["identificatore"] = 1; },
       "identificatore"},
      {"oggetto globale null", [](nlohmann::json& j) { j["oggettoGlobale"] = nullptr; },
       "oggettoGlobale"},
      {"politica mancante", [](nlohmann::json& j) { j.erase("politicaSicurezza"); },
       "politicaSicurezza"},
      {"nessuna finestra", [](nlohmann::json& j) { j["finestre"] = nlohmann::json::array(); },
       "finestre"},
      {"finestre non elenco", [](nlohmann::json& j) { j["finestre"] = "principale"; }, "finestre"},
      {"larghezza zero", [](nlohmann::json& j) { j["finestre"][0]["larghezza"] = 0; }, "larghezza"},
      {"larghezza negativa", [](nlohmann::json& j) { j["finestre"][0]["larghezza"] = -520; },
       "larghezza"},
      {"altezza frazionaria", [](nlohmann::json& j) { j["finestre"][0]["altezza"] = 340.5; },
       "altezza"},
      {"altezza enorme", [](nlohmann::json& j) { j["finestre"][0]["altezza"] = 1LL << 40; },
       "altezza"},
      {"visibile stringa", [](nlohmann::json& j) { j["finestre"][0]["visibile"] = "no"; },
       "visibile"},
      {"titolo mancante", [](nlohmann::json& j) { j["finestre"][0].erase("titolo"); }, "titolo"},
      {"permessi di una finestra ignota",
       [](nlohmann::json& j) { j["permessi"]["altra"] = nlohmann::json::array(); }, "permessi"},
      {"permesso non stringa", [](nlohmann::json& j) { j["permessi"]["principale"][0] = 3; },
       "permessi"},
      {"permessi mancanti", [](nlohmann::json& j) { j.erase("permessi"); }, "permessi"},
  };
  for (const Caso& c : casi) {
    // A fresh copy for each case keeps the damage from adding up.
    nlohmann::json j = buona;
    c.guasta(j);
    const auto esito = contesto_da_configurazione(j.dump());
    ASSERT_FALSE(esito) << c.nome;
    // The quotes are part of the searched text, so the key must appear as a whole quoted name and
    // not just as a piece of another word.
    EXPECT_THAT(esito.error(), HasSubstr(std::string("\"") + c.chiave + "\"")) << c.nome;
  }
  // None of these texts is exactly one JSON object: empty, an array, cut short, a string, two
  // objects in a row. Only the refusal is checked, as there is no key to name.
  for (const std::string_view testo : {"", "[]", "{", "\"testo\"", "{} {}"}) {
    EXPECT_FALSE(contesto_da_configurazione(testo)) << testo;
  }
  // The undamaged configuration passes through the same parse and dump, which shows that the
  // refusals above come from the damage and not from the round trip.
  EXPECT_TRUE(contesto_da_configurazione(buona.dump()));
}

}  // namespace
}  // namespace qoz
