// The page's commands through the real dispatcher, with a fake shell, the real HTTP client and
// the development account server on 127.0.0.1.
#include "agente/comandi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "agente/installazione.h"
#include "agente/rilasci.h"
#include "avvio_automatico_finto.h"
#include "orologio_finto.h"
#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/http_curl.h"
#include "piattaforma/linux/rete_linux.h"
#include "server_sviluppo.h"
#include "shell_finta.h"
#include "sistema_finto.h"
#include "thread_finto.h"

namespace qoz {
namespace {

using finti::Guasto;
using finti::Rotta;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Esito = finti::RispostaFinta::Esito;
using namespace std::chrono_literals;

// The tests create their PCs under this one account, so the linked PC and the others show up in
// the same list.
const std::string EMAIL = "utente@example.com";

// Fixture that joins a real Applicazione, curl client and account server to a fake system, clock,
// thread runner and shell. A test usually calls collega() to store a token, sends a command with
// chiama, then checks the answer, the requests the server saw and the shell's events.
class ComandiServer : public ::testing::Test {
 protected:
  // Makes the settings that do not depend on the server; its address is known only after avvia(),
  // so QOZ_URL follows in SetUp.
  ComandiServer() {
    sistema.dati_locali = cartella.percorso();
    sistema.imposta_variabile("QOZ_INTERNET", "si");
    sistema.imposta_variabile("QOZ_SENZA_BROWSER", "1");
    shell.aggiungi_finestra(std::string(FINESTRA_PRINCIPALE));
    app.lega_shell(shell);
  }

  // The server starts here and not in the constructor because ASSERT_TRUE returns from the
  // function it is in, which a constructor does not allow. A failure here also skips the test
  // body.
  void SetUp() override {
    const auto base = server.avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    sistema.imposta_variabile("QOZ_URL", *base);
  }

  // This body runs while the members still exist. An hour of fake time is more than the 12 s an
  // install run sleeps, so a worker left waiting can finish.
  ~ComandiServer() override {
    // Workers hold the handle and these ports: none may outlive the test.
    orologio.avanza(1h);
    EXPECT_TRUE(thread.attendi_fine());
  }

  // Links this PC to the account: a PC on the server, its token in token.dat.
  finti::PcCreato collega() {
    const finti::PcCreato pc = server.aggiungi_pc(EMAIL, {.nome = "PC-PROVA",
                                                          .sistema = "Debian 12",
                                                          .ultimo_contatto = {},
                                                          .id = "questo",
                                                          .token = {}});
    // The token has to be known on both sides: the server made it with the PC, and here the fake
    // system stores it for the commands to read.
    EXPECT_TRUE(salva_token(sistema, pc.token));
    return pc;
  }

  // Passes one command through invoca_gestore and returns the answers recorded by the time it
  // comes back. EXPECT_TRUE checks that the dispatcher took the command, not what it answered.
  std::vector<Esito> chiama(std::string nome, json argomenti = json::object()) {
    auto risposta = std::make_shared<finti::RispostaFinta>();
    EXPECT_TRUE(invoca_gestore(app, {std::move(nome), std::move(argomenti), risposta}));
    return risposta->esiti();
  }
  // The answer of a worker command, once its worker has ended.
  std::vector<Esito> chiama_e_attendi(std::string nome, json argomenti = json::object()) {
    // The answers are copied before the wait, so one that the worker gave later would be missing
    // from the result.
    auto esiti = chiama(std::move(nome), std::move(argomenti));
    EXPECT_TRUE(thread.attendi_fine());
    return esiti;
  }

  finti::CartellaTemporanea cartella;
  finti::SistemaFinto sistema;
  finti::OrologioFinto orologio;
  piattaforma::os_linux::FabbricaHttpCurl http;
  piattaforma::os_linux::ReteLinux rete;
  piattaforma::os_linux::CrittografiaLinux crittografia;
  finti::ThreadFinto thread;
  finti::AvvioAutomaticoFinto avvio_automatico;
  finti::ShellFinta shell;
  // Holds pointers to the members above, so it is declared after them: members are built in order
  // and destroyed in reverse, and app goes before what it points to.
  Applicazione app = Applicazione::crea({&sistema, &orologio, &http, &rete, &crittografia, &thread},
                                        avvio_automatico, false);
  finti::ServerSviluppo server;
};

// What riprova, scollega, controlla_aggiornamenti and aggiorna answer here: JSON null as the
// value.
const Esito NULLO{true, nullptr};

// Ufficio is added first and must stay first, so this PC is not moved to the top. A missing
// sistema or ultimoContatto stays in the object as null, and questo is true just for the PC whose
// token is stored.
TEST_F(ComandiServer, ElencoPcNellOrdineDelServerConTutteLeChiavi) {
  server.aggiungi_pc(EMAIL, {.nome = "Ufficio",
                             .sistema = {},
                             .ultimo_contatto = "2024-05-01T09:30:00Z",
                             .id = "ufficio",
                             .token = {}});
  collega();
  const auto esiti = chiama("elenco_pc");
  EXPECT_THAT(esiti, ElementsAre(Esito{true, json::parse(R"([
      {"id":"ufficio","nome":"Ufficio","sistema":null,"ultimoContatto":"2024-05-01T09:30:00Z",
       "questo":false},
      {"id":"questo","nome":"PC-PROVA","sistema":"Debian 12","ultimoContatto":null,
       "questo":true}])")}));
}

TEST_F(ComandiServer, ElencoPcVuotoSenzaTokenEAOgniGuasto) {
  EXPECT_THAT(chiama("elenco_pc"), ElementsAre(Esito{true, json::array()}));
  // The first empty list came without any request: with no token the server is not asked.
  EXPECT_THAT(server.richieste(Rotta::pc), IsEmpty());
  collega();
  // One PC is linked by now and a healthy answer would list it, so the empty list shows the effect
  // of each fault: two error statuses, text that is not JSON, a replaced body and a broken
  // transfer.
  for (const Guasto& g : {Guasto::con_stato(500), Guasto::con_stato(401), Guasto::non_json(),
                          Guasto::con_corpo(R"({"pc":[]})"), Guasto::interrotto()}) {
    server.guasta(Rotta::pc, g);
    EXPECT_THAT(chiama("elenco_pc"), ElementsAre(Esito{true, json::array()}));
  }
}

TEST_F(ComandiServer, ScollegaAltroPc) {
  const finti::PcCreato altro = server.aggiungi_pc(
      EMAIL,
      {.nome = "Ufficio", .sistema = {}, .ultimo_contatto = {}, .id = "ufficio", .token = {}});
  EXPECT_THAT(chiama("scollega_altro_pc", {{"id", "ufficio"}}), ElementsAre(Esito{true, false}));
  EXPECT_THAT(server.richieste(Rotta::scollega_pc), IsEmpty());  // no token: nothing sent
  collega();
  // An id the account does not have gives false, the same value as a missing token or a server
  // error.
  EXPECT_THAT(chiama("scollega_altro_pc", {{"id", "nessuno"}}), ElementsAre(Esito{true, false}));
  server.guasta(Rotta::scollega_pc, Guasto::con_stato(500));
  EXPECT_THAT(chiama("scollega_altro_pc", {{"id", "ufficio"}}), ElementsAre(Esito{true, false}));
  server.ripara_tutto();
  // The id that failed under the 500 now succeeds, so the failed attempt had left the PC linked.
  const auto esiti = chiama("scollega_altro_pc", {{"id", "ufficio"}});
  EXPECT_THAT(esiti, ElementsAre(Esito{true, true}));
  // Looks at the account itself and not just at the reply: the removed PC's token no longer leads
  // to a PC.
  EXPECT_FALSE(server.pc_del_token(altro.token).has_value());
  EXPECT_THAT(shell.eventi(), IsEmpty());
}

TEST_F(ComandiServer, RiprovaBatteUnaVoltaEAvvisa) {
  EXPECT_THAT(chiama_e_attendi("riprova"), ElementsAre(NULLO));
  EXPECT_THAT(shell.eventi(), IsEmpty());  // no token: the heartbeat does nothing
  collega();
  EXPECT_THAT(chiama_e_attendi("riprova"), ElementsAre(NULLO));
  // One heartbeat in total, so the earlier call without a token sent none.
  EXPECT_EQ(server.richieste(Rotta::battito).size(), 1u);
  EXPECT_THAT(shell.eventi(), ElementsAre("qoz-aggiornato"));
}

TEST_F(ComandiServer, ScollegaQuestoPc) {
  const finti::PcCreato pc = collega();
  EXPECT_THAT(chiama_e_attendi("scollega"), ElementsAre(NULLO));
  // Unlinking has to take effect on both sides: the server forgets the token and the local copy is
  // gone too.
  EXPECT_FALSE(server.pc_del_token(pc.token).has_value());
  EXPECT_FALSE(leggi_token(sistema).has_value());
  EXPECT_THAT(shell.eventi(), ElementsAre("qoz-aggiornato"));
}

TEST_F(ComandiServer, ControllaAggiornamentiPrendeLElenco) {
  collega();
  server.pubblica_rilascio("abc", "2.0", "installatore 2.0");
  EXPECT_THAT(chiama_e_attendi("controlla_aggiornamenti"), ElementsAre(NULLO));
  // The handle from blocca() lasts until the end of this statement, so the checks below work on a
  // copy.
  const auto rilasci = *app.app().rilasci.blocca();
  ASSERT_EQ(rilasci.size(), 1u);
  EXPECT_EQ(rilasci[0].slug, "abc");
  EXPECT_EQ(rilasci[0].versione, "2.0");
  EXPECT_THAT(shell.eventi(), ElementsAre("qoz-aggiornato"));
}

// Two releases share the slug abc. The run must take the first entry of the list, 1.0, although
// 2.0 is there as well.
TEST_F(ComandiServer, AggiornaInstallaLaPrimaVoceDelloSlugPoiBatte) {
  collega();
  Stato senza_passaggio;  // the heartbeat after the run starts no automatic update pass
  senza_passaggio.aggiornaAuto = false;
  salva_stato(sistema, senza_passaggio);
  sistema.imposta_variabile("QOZ_SENZA_INSTALLAZIONE", "");
  const auto vecchio = server.pubblica_rilascio("abc", "1.0", "installatore 1.0");
  server.pubblica_rilascio("abc", "2.0", "installatore 2.0");
  // The list is filled by hand instead of through controlla_aggiornamenti, whose worker would also
  // appear in thread.nomi() below.
  std::vector<Rilascio> elenco;
  for (const auto& r : server.rilasci())
    elenco.push_back({r.slug, r.versione, r.indirizzo, r.sha256, r.firma});
  *app.app().rilasci.blocca() = elenco;

  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}), ElementsAre(NULLO));
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}), ElementsAre(NULLO));  // finds "in corso"
  // The run waits 12 s after its start before the entry goes, then the heartbeat follows.
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  // The worker is now asleep on the fake clock, so the entry can be checked without a race.
  EXPECT_EQ(app.app().stati.blocca()->at("abc"), STATO_IN_CORSO);
  // Moves the clock by exactly the wait. Had it moved before the worker was asleep, the worker
  // could have missed the step and slept on.
  orologio.avanza(12s);
  ASSERT_TRUE(thread.attendi_fine());
  // One worker for two calls: the second aggiorna found the entry and started nothing.
  EXPECT_THAT(thread.nomi(), ElementsAre("qoz-installa"));
  const auto scaricati = server.richieste(Rotta::installatore);
  ASSERT_EQ(scaricati.size(), 1u);
  // indirizzo is the full address and percorso just the path, hence the comparison of endings.
  EXPECT_TRUE(vecchio.indirizzo.ends_with(scaricati[0].percorso)) << scaricati[0].percorso;
  EXPECT_EQ(sistema.leggi_file(cartella_stato(sistema) / "installato.txt"), "1.0");
  EXPECT_FALSE(app.app().stati.blocca()->contains("abc"));
  EXPECT_EQ(server.richieste(Rotta::battito).size(), 1u);
  // A lower bound on purpose: the test does not fix how many events a run sends.
  EXPECT_GE(shell.eventi().size(), 3u);
}

}  // namespace
}  // namespace qoz
