/*
 * Covers reading the list of PCs, turning an id into a URL path segment, and disconnecting this PC
 * or another one. The disconnect tests build an application from test::AmbienteApp with an HTTP
 * factory that refuses to create clients, so no request can go out. They then look at what
 * remains: saved state, token, tray tooltip and shell events.
 */
#include "agente/scollegamento.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agente/tray.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

using ::testing::ElementsAre;

TEST(ElencoPcDaTesto, FormeEdErrori) {
  const AltroPc completo{"pc-1", "Ufficio", "Windows 11 Pro", "2024-05-01T09:30:00Z", true};
  const AltroPc minimo{"pc-2", "Casa", std::nullopt, std::nullopt, false};
  // Objects may omit sistema and ultimoContatto or set them to null, but need id, nome and questo
  // with the right types. The array form has no names to go by, so it takes exactly five items
  // with each null written out. A single bad element, such as the trailing 7, refuses the whole
  // list.
  const std::pair<std::string_view, std::optional<std::vector<AltroPc>>> casi[] = {
      {"[]", std::vector<AltroPc>{}},
      {R"([{"id":"pc-1","nome":"Ufficio","sistema":"Windows 11 Pro",)"
       R"("ultimoContatto":"2024-05-01T09:30:00Z","questo":true},)"
       R"({"questo":false,"nome":"Casa","id":"pc-2"}])",
       std::vector<AltroPc>{completo, minimo}},
      {R"([{"id":"pc-2","nome":"Casa","sistema":null,"ultimoContatto":null,"questo":false,"x":[1]}])",
       std::vector<AltroPc>{minimo}},
      {R"([["pc-1","Ufficio","Windows 11 Pro","2024-05-01T09:30:00Z",true],)"
       R"(["pc-2","Casa",null,null,false]])",
       std::vector<AltroPc>{completo, minimo}},
      {R"([["pc-2","Casa",null,false]])", std::nullopt},
      {R"([["pc-2","Casa",null,null,false,1]])", std::nullopt},
      {R"([{"id":"pc-2","nome":"Casa"}])", std::nullopt},
      {R"([{"id":2,"nome":"Casa","questo":false}])", std::nullopt},
      {R"([{"id":"pc-2","nome":"Casa","questo":"no"}])", std::nullopt},
      {R"([{"id":"pc-2","nome":"Casa","sistema":5,"questo":false}])", std::nullopt},
      {R"([{"id":"pc-2","id":"pc-3","nome":"Casa","questo":false}])", std::nullopt},
      {R"([{"id":"pc-2","nome":"Casa","questo":false},7])", std::nullopt},
      {R"({"id":"pc-2","nome":"Casa","questo":false})", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const auto& [testo, attesa] : casi) EXPECT_EQ(elenco_pc_da_testo(testo), attesa) << testo;
}

TEST(SegmentoPercorso, UnSoloSegmento) {
  // The dot is escaped although URLs allow it unescaped, so an id of ".." cannot act as a step to
  // the parent path. Other text is escaped per UTF-8 byte, which turns "è" into two groups.
  const std::pair<std::string_view, std::string_view> casi[] = {
      {"pc-1_a~Z9", "pc-1_a~Z9"},
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {"a b?c#d", "a%20b%3Fc%23d"},
      {"%", "%25"},
      {"è", "%C3%A8"},
      {"", ""},
  };
  for (const auto& [id, atteso] : casi) EXPECT_EQ(segmento_percorso(id), atteso) << id;
}

class FabbricaGuasta final : public piattaforma::FabbricaHttp {
 public:
  std::expected<std::unique_ptr<piattaforma::ClienteHttp>, Errore> crea(
      const piattaforma::ImpostazioniHttp&) override {
    return std::unexpected(Errore("niente client"));
  }
};

TEST(ScollegaQuestoPc, SenzaTokenAzzeraLoStatoComunque) {
  test::AmbienteApp amb;
  FabbricaGuasta fabbrica;  // never reached without a token
  amb.http = &fabbrica;
  const Applicazione app = amb.crea_app();
  // The tray must exist before the disconnect, because the test reads its tooltip afterwards.
  ASSERT_TRUE(costruisci_tray(app));
  Stato prima;
  prima.ultimoContattoMs = 1;
  prima.problema = Problema::account;
  prima.problemaDalMs = 2;
  prima.avvisato = true;
  prima.avvioAutomatico = false;
  prima.email = "a@b.it";
  prima.aggiornaAuto = false;
  amb.scrivi_stato(prima);

  scollega_questo_pc(app);
  // Of the values set above, just avvioAutomatico survives the reset; email and aggiornaAuto
  // return to their defaults along with the contact and problem fields.
  Stato atteso;
  atteso.avvioAutomatico = false;
  EXPECT_EQ(carica_stato(amb.f.sistema), atteso);
  EXPECT_EQ(amb.f.shell.tray(ID_TRAY)->tooltip, "QOZ Account: da collegare");
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(std::string(EVENTO_AGGIORNATO)));
}

TEST(ScollegaQuestoPc, ClientNonCostruibileNonCambiaNulla) {
  test::AmbienteApp amb;
  FabbricaGuasta fabbrica;
  amb.http = &fabbrica;
  // With a token present, the disconnect needs a client. Its creation fails, and the token and
  // state must then stay as they were, with no event sent.
  amb.collega();
  Stato prima;
  prima.email = "a@b.it";
  amb.scrivi_stato(prima);
  const Applicazione app = amb.crea_app();
  scollega_questo_pc(app);
  EXPECT_TRUE(leggi_token(amb.f.sistema));
  EXPECT_EQ(carica_stato(amb.f.sistema), prima);
  EXPECT_TRUE(amb.f.shell.eventi().empty());
}

TEST(RichiestePc, SenzaTokenOClientNienteDaFare) {
  test::AmbienteApp amb;
  FabbricaGuasta fabbrica;
  amb.http = &fabbrica;
  const Applicazione app = amb.crea_app();
  EXPECT_TRUE(richiesta_elenco_pc(app).empty());
  EXPECT_FALSE(richiesta_scollega_altro_pc(app, "pc-1"));
  // Before this call the token is missing; after it the token exists and the client creation
  // fails. Both causes must give the same empty or false result.
  amb.collega();
  EXPECT_TRUE(richiesta_elenco_pc(app).empty());
  EXPECT_FALSE(richiesta_scollega_altro_pc(app, "pc-1"));
}

}  // namespace
}  // namespace qoz
