// Linking runs against the development server, on the fake clock.
#include "agente/collegamento.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../unit/ambiente_app.h"
#include "agente/applicazione.h"
#include "agente/battito.h"
#include "agente/tray.h"
#include "piattaforma/linux/http_curl.h"
#include "rete_locale.h"
#include "server_sviluppo.h"

namespace qoz {
namespace {

using finti::Guasto;
using finti::Rotta;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Runs the linking of a PC from the request for a code to the saved token, through real HTTP
// against a local development server. A run works on its own thread: it asks for a code, shows it,
// then alternates a pause on the fake clock with a poll until it is confirmed, refused, cancelled
// or out of time. The tests move it by advancing the clock one pause and then waiting for the poll
// to arrive, and afterwards for the thread to end or sleep again. The pending code, the busy flag
// and the error live in the app, and the tests read or change them to observe or cancel a run.
const std::string AGGIORNATO(EVENTO_AGGIORNATO);

// Starts from an unlinked PC: no token is saved and the server has no PC registered.
class CollegamentoBase : public ::testing::Test {
 protected:
  void prepara() {
    qoz::test::senza_proxy();
    const auto base = server.avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    amb.http = &curl;
    finti::SistemaFinto& s = amb.f.sistema;
    s.imposta_variabile("QOZ_URL", *base);
    s.imposta_variabile("QOZ_INTERNET", "si");
    s.host = "PC-PROVA";
    s.info = piattaforma::InfoSistema{"Debian GNU/Linux 12", std::nullopt, std::nullopt};
    s.processore = "CPU di prova";
    // 8 << 30 is 8589934592 bytes, sent as "ramGb":8 in the request for a code.
    s.memoria = 8ull << 30;
    app.emplace(amb.crea_app());
    ASSERT_TRUE(costruisci_tray(*app));
    // Forgets the shell calls made while the tray was built, so that tray_aggiornato sees only
    // those caused by the run.
    amb.f.shell.azzera_chiamate();
  }

  // Starts a run and waits until it shows its code and waits for the first poll.
  void avvia_fino_al_codice() {
    avvia_collegamento(*app);
    ASSERT_TRUE(amb.f.orologio.attendi_dormienti(1));
    ASSERT_TRUE(in_attesa());
  }
  // Returns a copy made under the lock; it stays usable after the run has cleared the shared
  // value.
  std::optional<CollegamentoInAttesa> in_attesa() { return *app->app().collegamento.blocca(); }
  // One turn: the wait ends, the poll goes out; then the run either sleeps again or ends.
  void turno() {
    // Counted before the clock moves, because the poll may reach the server as soon as the pause
    // ends.
    const std::size_t prima = interrogazioni();
    amb.f.orologio.avanza(PAUSA_COLLEGAMENTO);
    // This proves only that the poll arrived, not that its answer was handled. Callers therefore
    // go on with attendi_fine or attendi_prossimo_turno before they check results.
    ASSERT_TRUE(server.attendi_richieste(Rotta::stato_collegamento, prima + 1));
  }
  void attendi_fine() { ASSERT_TRUE(amb.f.thread.attendi_fine()); }
  // The run, still polling, sleeps again.
  void attendi_prossimo_turno() { ASSERT_TRUE(amb.f.orologio.attendi_dormienti(1)); }
  std::size_t interrogazioni() { return server.richieste(Rotta::stato_collegamento).size(); }
  bool in_corso() { return app->app().collegamento_in_corso.load(); }
  std::optional<Problema> errore() { return *app->app().errore_collegamento.blocca(); }
  std::string tooltip() { return amb.f.shell.tray(ID_TRAY)->tooltip; }
  // Looks for the tooltip call in the shell's log, since the text alone could not tell a refresh
  // that wrote the same words from no refresh.
  bool tray_aggiornato() {
    const auto c = amb.f.shell.chiamate();
    return std::ranges::count(c, std::string("imposta_tooltip_tray qoz")) > 0;
  }

  finti::ServerSviluppo server;
  piattaforma::os_linux::FabbricaHttpCurl curl;
  test::AmbienteApp amb;
  std::optional<Applicazione> app;
};

class Collegamento : public CollegamentoBase {
 protected:
  void SetUp() override { prepara(); }
};

// Follows a confirmed run to its end: code, browser, poll, token, then a first heartbeat made by
// the run itself.
TEST_F(Collegamento, ConfermaCollegaEInviaIlPrimoBattito) {
  // The old state mixes what linking must clear (the problem, its start and avvisato) with two
  // preferences set to false that it must keep.
  Stato prima;
  prima.problema = Problema::account;
  prima.problemaDalMs = 5;
  prima.avvisato = true;
  prima.email = "vecchia@example.com";
  prima.avvioAutomatico = false;
  prima.aggiornaAuto = false;
  amb.scrivi_stato(prima);

  avvia_fino_al_codice();
  const auto avvio = server.richieste(Rotta::collegamento);
  ASSERT_EQ(avvio.size(), 1u);
  EXPECT_EQ(
      avvio[0].corpo,
      R"({"nome":"PC-PROVA","processore":"CPU di prova","ramGb":8,"sistema":"Debian GNU/Linux 12"})");
  // The request for a code carries no token, as the PC has none yet.
  EXPECT_FALSE(avvio[0].intestazione("Authorization"));
  // Copied now because the pending link is emptied when the run ends, while the checks on the
  // secret still need its code and address.
  const CollegamentoInAttesa link = *in_attesa();
  EXPECT_EQ(link.codice, server.ultimo_codice());
  EXPECT_THAT(amb.f.sistema.indirizzi_aperti(), ElementsAre(link.indirizzo));
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(AGGIORNATO));
  EXPECT_EQ(interrogazioni(), 0u);  // the first poll waits 3 s

  // Confirming before the clock moves lets the very first poll return the token.
  ASSERT_TRUE(server.conferma(link.codice));
  turno();
  attendi_fine();

  const auto token = leggi_token(amb.f.sistema);
  ASSERT_TRUE(token);
  const auto pc = server.pc_del_token(*token);
  ASSERT_TRUE(pc);
  // One heartbeat counted for the new token shows that the run did not leave the first contact to
  // the monitor.
  EXPECT_EQ(pc->battiti, 1u);
  EXPECT_EQ(pc->processore, "CPU di prova");
  const Stato s = carica_stato(amb.f.sistema);
  EXPECT_FALSE(s.problema);
  EXPECT_FALSE(s.problemaDalMs);
  EXPECT_FALSE(s.avvisato);
  EXPECT_EQ(s.ultimoContattoMs, amb.f.orologio.ms_unix());
  EXPECT_EQ(s.email, "utente@example.com");  // read by the heartbeat
  EXPECT_FALSE(s.avvioAutomatico);
  EXPECT_FALSE(s.aggiornaAuto);
  EXPECT_FALSE(in_attesa());
  EXPECT_FALSE(in_corso());
  EXPECT_FALSE(errore());
  // The link, the heartbeat, the end of the run.
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(AGGIORNATO, AGGIORNATO, AGGIORNATO));
  EXPECT_EQ(tooltip(), "QOZ Account: tutto a posto");

  // The secret went out in the poll body only.
  const auto poll = server.richieste(Rotta::stato_collegamento);
  ASSERT_EQ(poll.size(), 1u);
  const auto valore = nlohmann::json::parse(poll[0].corpo);
  // The poll body must be an object with the secret as its single member, so nothing else travels
  // with it.
  ASSERT_TRUE(valore.is_object() && valore.size() == 1 && valore["segreto"].is_string());
  const std::string segreto = valore["segreto"];
  // An empty string is contained in any text, so the searches below have meaning only for a secret
  // that is not empty.
  ASSERT_FALSE(segreto.empty());
  // From here the secret is searched for in the places it could leak to: the state file, the
  // displayed code and address, the shell calls and the opened addresses.
  const auto testo = amb.f.sistema.leggi_file(amb.cartella_stato() / "stato.json");
  ASSERT_TRUE(testo);
  EXPECT_THAT(*testo, Not(HasSubstr(segreto)));
  EXPECT_THAT(link.codice + link.indirizzo, Not(HasSubstr(segreto)));
  for (const auto& c : amb.f.shell.chiamate()) EXPECT_THAT(c, Not(HasSubstr(segreto)));
  for (const auto& a : amb.f.sistema.indirizzi_aperti()) EXPECT_THAT(a, Not(HasSubstr(segreto)));
}

TEST_F(Collegamento, ConcorrenzaAvviiRavvicinatiUnaSolaCorsa) {
  *app->app().errore_collegamento.blocca() = Problema::server;
  // The slow answer keeps the first run busy asking for its code while the other start comes in.
  server.guasta(Rotta::collegamento, Guasto::ritardato(200ms));
  // Two threads start a run at nearly the same time. Either may win; the test only requires that
  // one run results.
  std::thread altro([&] { avvia_collegamento(*app); });
  avvia_collegamento(*app);
  altro.join();
  ASSERT_TRUE(amb.f.orologio.attendi_dormienti(1));
  avvia_collegamento(*app);  // while the code is shown
  EXPECT_EQ(std::ranges::count(amb.f.thread.nomi(), std::string("qoz-collega")), 1);
  EXPECT_EQ(server.richieste(Rotta::collegamento).size(), 1u);
  // Kept to show later that a new run obtains a different code.
  const auto codice = in_attesa()->codice;

  // A cancelled run still finishing its turn takes no new start either.
  *app->app().collegamento.blocca() = std::nullopt;
  // The pending link is empty here but collegamento_in_corso is still set, and it is the flag that
  // refuses the start.
  avvia_collegamento(*app);
  EXPECT_EQ(server.richieste(Rotta::collegamento).size(), 1u);
  // The cancelled run is asleep, so it needs one more pause and poll before it can notice and end.
  turno();
  attendi_fine();
  EXPECT_FALSE(in_corso());

  avvia_fino_al_codice();  // after the end a start is accepted again
  EXPECT_NE(in_attesa()->codice, codice);
  // A 404 to the poll ends the second run, so the test does not leave a thread asleep.
  server.guasta(Rotta::stato_collegamento, Guasto::con_stato(404));
  turno();
  attendi_fine();
}

struct CasoAvvio {
  const char* nome;
  std::optional<Guasto> guasto;  // nullopt: nothing listens
  const char* internet;
  std::optional<Problema> atteso;  // nullopt: the code is shown
};

class CollegamentoAvvio : public CollegamentoBase, public ::testing::WithParamInterface<CasoAvvio> {
 protected:
  void SetUp() override { prepara(); }
};

TEST_P(CollegamentoAvvio, EsitoDellaRichiesta) {
  const CasoAvvio& c = GetParam();
  amb.f.sistema.imposta_variabile("QOZ_INTERNET", c.internet);
  if (c.guasto) {
    // Works on a copy, since the parameters are constant and the address to insert is known only
    // once the server runs.
    Guasto g = *c.guasto;
    if (g.corpo) {
      const std::string base = server.base();
      std::string& corpo = *g.corpo;
      // Replaces the four letters of BASE with the server's address and searches again until none
      // is left.
      for (auto i = corpo.find("BASE"); i != std::string::npos; i = corpo.find("BASE")) {
        corpo.replace(i, 4, base);
      }
    }
    server.guasta(Rotta::collegamento, std::move(g));
  } else {
    finti::ServerSviluppo spento;
    ASSERT_TRUE(spento.avvia());
    const std::string base = spento.base();
    spento.ferma();
    amb.f.sistema.imposta_variabile("QOZ_URL", base);
  }
  *app->app().errore_collegamento.blocca() = Problema::account;  // the accepted start clears it

  // A failed request ends the run without moving the clock; an accepted one has to be cancelled by
  // the test.
  if (c.atteso) {
    avvia_collegamento(*app);
    attendi_fine();
    EXPECT_EQ(errore(), c.atteso);
    EXPECT_FALSE(in_attesa());
    EXPECT_FALSE(in_corso());
    // A failed start emits one event, at its end, and leaves the tray and the browser alone: there
    // was no code to show.
    EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(AGGIORNATO));
    EXPECT_FALSE(tray_aggiornato());
    EXPECT_TRUE(amb.f.sistema.indirizzi_aperti().empty());
  } else {
    avvia_fino_al_codice();
    EXPECT_EQ(in_attesa()->codice, "ABC123");
    EXPECT_FALSE(errore());
    *app->app().collegamento.blocca() = std::nullopt;
    // The link was emptied just above, so once this pause is over the run ends by itself.
    amb.f.orologio.avanza(PAUSA_COLLEGAMENTO);
    attendi_fine();
  }
}

// A missing address or a code that is not a string counts as a server problem, like a broken body.
// Extra members are ignored, and an array is accepted when it holds code, secret and address in
// that order.
INSTANTIATE_TEST_SUITE_P(
    Casi, CollegamentoAvvio,
    ::testing::Values(
        CasoAvvio{"NessunaRispostaInternetGiu", std::nullopt, "no", Problema::connessione},
        CasoAvvio{"NessunaRispostaInternetSu", std::nullopt, "si", Problema::server},
        CasoAvvio{"Stato401", Guasto::con_stato(401), "si", Problema::account},
        CasoAvvio{"Stato500", Guasto::con_stato(500), "si", Problema::server},
        CasoAvvio{"SenzaIndirizzo", Guasto::con_corpo(R"({"codice":"A","segreto":"s"})"), "si",
                  Problema::server},
        CasoAvvio{"CodiceNumero",
                  Guasto::con_corpo(R"({"codice":5,"segreto":"s","indirizzo":"BASE/collega/x"})"),
                  "si", Problema::server},
        CasoAvvio{"NonJson", Guasto::non_json(), "si", Problema::server},
        CasoAvvio{"CorpoInterrotto", Guasto::interrotto(5), "si", Problema::server},
        CasoAvvio{"MembriInPiu",
                  Guasto::con_corpo(R"({"x":[1],"codice":"ABC123","segreto":"s",)"
                                    R"("indirizzo":"BASE/collega/x","y":null})"),
                  "si", std::nullopt},
        CasoAvvio{"Array", Guasto::con_corpo(R"(["ABC123","s","BASE/collega/x"])"), "si",
                  std::nullopt}),
    [](const auto& i) { return std::string(i.param.nome); });

// Without a browser the run differs only in opening no address: the code still appears and the
// confirmation still leads to a token.
TEST_F(Collegamento, SenzaBrowserIlCodiceCompareEIlPollingVa) {
  amb.f.sistema.imposta_variabile("QOZ_SENZA_BROWSER", "1");
  avvia_fino_al_codice();
  EXPECT_TRUE(amb.f.sistema.indirizzi_aperti().empty());
  ASSERT_TRUE(server.conferma(in_attesa()->codice));
  turno();
  attendi_fine();
  EXPECT_TRUE(leggi_token(amb.f.sistema));
}

struct CasoInterrogazione {
  const char* nome;
  Guasto guasto;
};

class CollegamentoInterrogazione : public CollegamentoBase,
                                   public ::testing::WithParamInterface<CasoInterrogazione> {
 protected:
  void SetUp() override { prepara(); }
};

TEST_P(CollegamentoInterrogazione, LaCorsaContinua) {
  Guasto g = GetParam().guasto;
  // The fault strikes one poll only; the next one gets the server's real answer.
  g.volte = 1;
  server.guasta(Rotta::stato_collegamento, g);
  avvia_fino_al_codice();
  turno();
  // When the run is asleep again it has dealt with the bad answer, so the checks below see its
  // settled state.
  attendi_prossimo_turno();
  EXPECT_TRUE(in_attesa());
  EXPECT_TRUE(in_corso());
  EXPECT_FALSE(leggi_token(amb.f.sistema));
  EXPECT_FALSE(errore());

  ASSERT_TRUE(server.conferma(in_attesa()->codice));
  turno();
  attendi_fine();
  EXPECT_TRUE(leggi_token(amb.f.sistema));
  // One spoiled poll and one good one: the run neither gave up nor repeated the request within the
  // same turn.
  EXPECT_EQ(interrogazioni(), 2u);
}

// None of these answers stops the run, not even a 401, which does end it when it comes to the
// request for a code. "collegato" alone is not enough either: the token must be present and a
// string.
INSTANTIATE_TEST_SUITE_P(
    Casi, CollegamentoInterrogazione,
    ::testing::Values(
        CasoInterrogazione{"Stato500", Guasto::con_stato(500)},
        CasoInterrogazione{"Stato401", Guasto::con_stato(401)},
        CasoInterrogazione{"NonJson", Guasto::non_json()},
        CasoInterrogazione{"Interrotto", Guasto::interrotto(2)},
        CasoInterrogazione{"AltroStato", Guasto::con_corpo(R"({"stato":"in attesa"})")},
        CasoInterrogazione{"StatoNonStringa", Guasto::con_corpo(R"({"stato":1,"token":"t"})")},
        CasoInterrogazione{"NonOggetto", Guasto::con_corpo(R"(["collegato","t"])")},
        CasoInterrogazione{"TokenNullo",
                           Guasto::con_corpo(R"({"stato":"collegato","token":null})")},
        CasoInterrogazione{"TokenNumero", Guasto::con_corpo(R"({"stato":"collegato","token":5})")},
        CasoInterrogazione{"SenzaToken", Guasto::con_corpo(R"({"stato":"collegato"})")}),
    [](const auto& i) { return std::string(i.param.nome); });

// A 404 is the one poll status here that closes the run. It leaves no error, and the two events
// are the code appearing and the run ending.
TEST_F(Collegamento, Risposta404FinisceSubitoSenzaErrore) {
  server.guasta(Rotta::stato_collegamento, Guasto::con_stato(404));
  avvia_fino_al_codice();
  turno();
  attendi_fine();
  EXPECT_FALSE(in_attesa());
  EXPECT_FALSE(in_corso());
  EXPECT_FALSE(errore());
  EXPECT_EQ(interrogazioni(), 1u);
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(AGGIORNATO, AGGIORNATO));
  EXPECT_EQ(tooltip(), "QOZ Account: da collegare");
}

TEST_F(Collegamento, Scadenza900SecondiDalCodice) {
  avvia_fino_al_codice();
  // Jumps 897 s at once. The run was in its first pause, so it wakes once and sends a single poll,
  // not one for each 3 s skipped.
  amb.f.orologio.avanza(DURATA_MAX_COLLEGAMENTO - PAUSA_COLLEGAMENTO);  // the first wait ends
  ASSERT_TRUE(server.attendi_richieste(Rotta::stato_collegamento, 1));
  attendi_prossimo_turno();  // at 897 s a turn still starts
  turno();                   // the poll of 900 s
  attendi_fine();            // the turn at 900 s does not start
  // One poll at 897 s and one at 900 s. The limit is checked when a turn starts, so the pause
  // begun at 897 s still ends with its poll.
  EXPECT_EQ(interrogazioni(), 2u);
  EXPECT_FALSE(in_attesa());
  EXPECT_FALSE(errore());
  EXPECT_FALSE(in_corso());
}

// The additional member does not disturb the reading, and the token is stored exactly as the
// answer gave it.
TEST_F(Collegamento, TokenVuotoSiSalva) {
  server.guasta(Rotta::stato_collegamento,
                Guasto::con_corpo(R"({"altro":1,"stato":"collegato","token":""})"));
  avvia_fino_al_codice();
  turno();
  attendi_fine();
  EXPECT_EQ(leggi_token(amb.f.sistema), "");
}

// Cancelling during the pause does not hold back the poll that follows. If its answer brings a
// token, the PC is linked and the first heartbeat goes out all the same.
TEST_F(Collegamento, AnnullatoDuranteLAttesaLaRispostaCollegaComunque) {
  avvia_fino_al_codice();
  ASSERT_TRUE(server.conferma(in_attesa()->codice));
  *app->app().collegamento.blocca() = std::nullopt;  // as "annulla_collegamento" does
  turno();
  attendi_fine();
  const auto token = leggi_token(amb.f.sistema);
  ASSERT_TRUE(token);
  EXPECT_EQ(server.pc_del_token(*token)->battiti, 1u);
  EXPECT_TRUE(carica_stato(amb.f.sistema).ultimoContattoMs);
  EXPECT_FALSE(in_attesa());
  EXPECT_FALSE(in_corso());
}

// The same cancellation without a confirmation: the pending poll brings no token, and the run ends
// instead of sleeping again.
TEST_F(Collegamento, AnnullatoLaCorsaFinisceAlTurnoDopo) {
  avvia_fino_al_codice();
  *app->app().collegamento.blocca() = std::nullopt;
  turno();  // the poll under way still goes out
  attendi_fine();
  EXPECT_EQ(interrogazioni(), 1u);
  EXPECT_FALSE(leggi_token(amb.f.sistema));
}

// A PC that already has a token can be linked again, and the new token takes the place of the old
// one.
TEST_F(Collegamento, UnTokenGiaPresenteVieneSostituito) {
  ASSERT_TRUE(salva_token(amb.f.sistema, "token-vecchio"));
  avvia_fino_al_codice();
  ASSERT_TRUE(server.conferma(in_attesa()->codice));
  turno();
  attendi_fine();
  const auto token = leggi_token(amb.f.sistema);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, "token-vecchio");
  EXPECT_TRUE(server.pc_del_token(*token));
}

TEST_F(Collegamento, TokenNonScrivibileNessunCollegamento) {
  Stato prima;
  prima.problema = Problema::server;
  prima.avvisato = true;
  amb.scrivi_stato(prima);
  // The text is kept to compare the whole file later, not just the fields set above.
  const auto testo_prima = amb.f.sistema.leggi_file(amb.cartella_stato() / "stato.json");
  // A directory occupying the path of token.dat makes writing the token fail, while the rest of
  // the folder stays writable.
  ASSERT_TRUE(std::filesystem::create_directories(amb.cartella_stato() / "token.dat"));

  avvia_fino_al_codice();
  ASSERT_TRUE(server.conferma(in_attesa()->codice));
  turno();
  attendi_fine();
  EXPECT_FALSE(leggi_token(amb.f.sistema));
  // The old problem is still in the file, so the state is not cleared when the token could not be
  // saved.
  EXPECT_EQ(amb.f.sistema.leggi_file(amb.cartella_stato() / "stato.json"), testo_prima);
  EXPECT_TRUE(server.richieste(Rotta::battito).empty());
  EXPECT_FALSE(errore());
  EXPECT_FALSE(in_corso());
  // Unlike a failed request for a code, this ending refreshes the tray, which still says the PC
  // has to be linked.
  EXPECT_TRUE(tray_aggiornato());
  EXPECT_EQ(tooltip(), "QOZ Account: da collegare");
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(AGGIORNATO, AGGIORNATO));
}

}  // namespace
}  // namespace qoz
