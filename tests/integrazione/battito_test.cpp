// The heartbeat and the monitor against the development server, on the fake clock.
#include "agente/battito.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../unit/ambiente_app.h"
#include "agente/applicazione.h"
#include "agente/rilasci.h"
#include "agente/tray.h"
#include "piattaforma/linux/http_curl.h"
#include "rete_locale.h"
#include "server_sviluppo.h"

namespace qoz {
namespace {

using finti::Guasto;
using finti::Rotta;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using namespace std::chrono_literals;

// Drives heartbeats through a real HTTP client into a local development server, then checks the
// request sent, the saved state, the pause to the next attempt and what the user is shown. Each
// fixture first builds a linked PC on fakes; a test then breaks a server route or changes a
// variable, calls esegui_battito directly and reads the results back. The direct calls do not wait
// for the due time, while the Monitor tests at the end run ciclo_monitor on its own thread and
// move the fake clock from one wake-up to the next. Server, stored state and app are shared
// through the fixture, so set-up must finish before the first heartbeat.
constexpr std::string_view EMAIL = "utente@example.com";

// A linked PC on fakes, its HTTP going to the development server.
class BattitoBase : public ::testing::Test {
 protected:
  // QOZ_STATO set or not changes the pauses and the notifications: chosen before set-up.
  void prepara(bool con_stato = false, bool nascosto = false) {
    qoz::test::senza_proxy();
    const auto base = server.avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    amb.http = &curl;
    finti::SistemaFinto& s = amb.f.sistema;
    if (con_stato) s.imposta_variabile("QOZ_STATO", (amb.cartella.percorso() / "stato").string());
    s.imposta_variabile("QOZ_URL", *base);
    // With "si", a heartbeat that gets no answer is put down to the server; "no" turns the same
    // failure into a connection problem.
    s.imposta_variabile("QOZ_INTERNET", "si");
    s.host = "PC-PROVA";
    s.info = piattaforma::InfoSistema{"Debian GNU/Linux 12", std::nullopt, std::nullopt};
    s.processore = "CPU di prova";
    // 16 << 30 is 17179869184 bytes, which the heartbeat must report as "ramGb":16.
    s.memoria = 16ull << 30;
    // The server must know this PC before the token is saved: the token it hands out is what ties
    // later requests to the PC.
    pc = server.aggiungi_pc(EMAIL, finti::PcSeme{"PC-PROVA", {}, {}, {}, {}});
    ASSERT_TRUE(salva_token(s, pc.token));
    app.emplace(amb.crea_app(nascosto));
    // Tests dereference shell.tray(ID_TRAY) without checking it, so the tray has to exist before
    // they run.
    ASSERT_TRUE(costruisci_tray(*app));
  }

  // Loads the state again at each call, so the tests see what a heartbeat stored and not a copy
  // taken earlier.
  Stato stato() { return carica_stato(amb.f.sistema); }
  // The distance from the fake clock's present to the due time. That clock moves only when told,
  // so tests can compare the pause for exact equality.
  piattaforma::Durata attesa_prossimo() {
    return *app->app().prossimo_battito.blocca() - amb.f.orologio.adesso();
  }
  std::uint64_t falliti() { return *app->app().battiti_falliti.blocca(); }
  std::size_t battiti() { return server.richieste(Rotta::battito).size(); }
  std::size_t notifiche() { return amb.f.shell.notifiche().size(); }
  // No answer at all: nothing listens on the port of a stopped server.
  void senza_risposta() {
    // Starting and stopping a second server yields a well-formed local address whose port has just
    // been closed. The fixture's own server stays up, but QOZ_URL no longer leads to it.
    finti::ServerSviluppo spento;
    ASSERT_TRUE(spento.avvia());
    const std::string base = spento.base();
    spento.ferma();
    amb.f.sistema.imposta_variabile("QOZ_URL", base);
  }

  // Members are destroyed in reverse order: app goes first, then the environment holding a pointer
  // to curl, then curl and the server. Keep what is used above what uses it.
  finti::ServerSviluppo server;
  piattaforma::os_linux::FabbricaHttpCurl curl;
  test::AmbienteApp amb;
  finti::PcCreato pc;
  // Empty until prepara fills it, because the variables, the fake hardware and the token must be
  // in place before the app is built.
  std::optional<Applicazione> app;
};

class Battito : public BattitoBase {
 protected:
  void SetUp() override { prepara(); }
};

// Follows one successful heartbeat from the request body to the saved contact, the next due time,
// the event and the tray text.
TEST_F(Battito, RiuscitoRiportaLaMacchinaERegistraIlContatto) {
  // The entries are given with Beta Studio first, while the body must list alfa first. The names
  // also have to become slugs: "Beta Studio" turns into "beta-studio".
  amb.f.sistema.voci = std::vector<piattaforma::VoceDisinstallazione>{
      {"B", "Corvanta", "Beta Studio", "2.0"}, {"A", "Corvanta", "Alfa", "1.5"}};
  esegui_battito(*app);

  const auto r = server.richieste(Rotta::battito);
  ASSERT_EQ(r.size(), 1u);
  // The body is compared as text, so the order of the keys and the absence of spaces are part of
  // what is checked.
  EXPECT_EQ(
      r[0].corpo,
      R"({"processore":"CPU di prova","prodotti":[{"slug":"alfa","versione":"1.5"},)"
      R"({"slug":"beta-studio","versione":"2.0"}],"ramGb":16,"sistema":"Debian GNU/Linux 12"})");
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer " + pc.token);
  EXPECT_EQ(r[0].intestazione("Content-Type"), "application/json");
  // A successful heartbeat is followed by one account request with the same token; its answer
  // supplies the email checked below.
  const auto io = server.richieste(Rotta::io);
  ASSERT_EQ(io.size(), 1u);
  EXPECT_EQ(io[0].intestazione("Authorization"), "Bearer " + pc.token);

  const Stato s = stato();
  EXPECT_EQ(s.ultimoContattoMs, amb.f.orologio.ms_unix());
  EXPECT_EQ(s.email, std::string(EMAIL));
  EXPECT_FALSE(s.problema);
  EXPECT_EQ(attesa_prossimo(), INTERVALLO_BATTITO);
  EXPECT_FALSE(app->app().battito_in_corso.load());
  EXPECT_THAT(amb.f.shell.eventi(), ElementsAre(std::string(EVENTO_AGGIORNATO)));
  EXPECT_EQ(amb.f.shell.tray(ID_TRAY)->tooltip, "QOZ Account: tutto a posto");
  EXPECT_EQ(server.pc_del_token(pc.token)->battiti, 1u);
}

// With no installed products the member is still sent, as an empty array, and is not left out.
TEST_F(Battito, InventarioVuotoMandaProdottiVuoti) {
  esegui_battito(*app);
  ASSERT_EQ(battiti(), 1u);
  EXPECT_THAT(server.richieste(Rotta::battito)[0].corpo, ::testing::HasSubstr(R"("prodotti":[])"));
}

TEST_F(Battito, SenzaTokenNonFaNulla) {
  rimuovi_token(amb.f.sistema);
  // Taken after the token is removed and before the call, to show that a heartbeat without a token
  // leaves the schedule alone. It also writes no state file, counts no failure and emits no event.
  const auto prima = attesa_prossimo();
  esegui_battito(*app);
  EXPECT_EQ(battiti(), 0u);
  EXPECT_EQ(attesa_prossimo(), prima);
  EXPECT_EQ(falliti(), 0u);
  EXPECT_FALSE(std::filesystem::exists(amb.cartella_stato() / "stato.json"));
  EXPECT_THAT(amb.f.shell.eventi(), IsEmpty());
}

TEST_F(Battito, SeiFallimentiPoiSuccessoAzzeraLAttesa) {
  server.guasta(Rotta::battito, Guasto::con_stato(500));
  // The pauses grow from one minute to six hours, and the sixth failure repeats the fifth value,
  // which shows the cap. The clock stands still here, so each due time is measured from the same
  // instant.
  for (const auto attesa : {60s, 300s, 1800s, 7200s, 21600s, 21600s}) {
    esegui_battito(*app);
    EXPECT_EQ(attesa_prossimo(), attesa);
  }
  EXPECT_EQ(falliti(), 6u);
  EXPECT_EQ(server.richieste(Rotta::io).size(), 0u);  // no account request after a failure

  // A fault set without a count stays until it is repaired, which is why one guasta call served
  // all six failures.
  server.ripara(Rotta::battito);
  esegui_battito(*app);
  EXPECT_EQ(attesa_prossimo(), INTERVALLO_BATTITO);
  EXPECT_EQ(falliti(), 0u);
  EXPECT_FALSE(stato().problema);

  // Failing again after a success shows that the sequence restarts: the pause is 60 s, not the
  // 21600 s reached before.
  server.guasta(Rotta::battito, Guasto::con_stato(500));
  esegui_battito(*app);
  EXPECT_EQ(attesa_prossimo(), 60s);
}

// A 401 is notified at the first failure, without waiting for the threshold that other problems
// must reach.
TEST_F(Battito, Risposta401AvvisaSubitoEUnaVolta) {
  server.guasta(Rotta::battito, Guasto::con_stato(401));
  esegui_battito(*app);
  Stato s = stato();
  EXPECT_EQ(s.problema, Problema::account);
  EXPECT_TRUE(s.avvisato);
  EXPECT_EQ(s.problemaDalMs, amb.f.orologio.ms_unix());
  EXPECT_THAT(amb.f.shell.notifiche(),
              ElementsAre(Pair("QOZ Account", std::string(testo_problema(Problema::account)))));
  EXPECT_EQ(amb.f.shell.tray(ID_TRAY)->tooltip, "QOZ Account: accesso da rifare");

  // An hour later the same problem fails again. Since avvisato is already set, the count of
  // notifications stays at one.
  amb.f.orologio.avanza(1h);
  esegui_battito(*app);
  EXPECT_EQ(notifiche(), 1u);
  EXPECT_EQ(stato().problemaDalMs, s.problemaDalMs);  // the start of the run stays
}

struct CasoProblema {
  // Becomes the suffix of the generated test's name, so it must be unique within the suite and
  // made of letters, digits or underscores.
  const char* nome;
  bool risponde;  // false: nothing listens
  const char* internet;
  Problema atteso;
};

class BattitoProblema : public BattitoBase, public ::testing::WithParamInterface<CasoProblema> {
 protected:
  void SetUp() override { prepara(); }
};

TEST_P(BattitoProblema, TipoDelProblema) {
  const CasoProblema& c = GetParam();
  // Changed after the app was built and still effective, because the heartbeat consults the
  // variable when it fails.
  amb.f.sistema.imposta_variabile("QOZ_INTERNET", c.internet);
  if (c.risponde) {
    server.guasta(Rotta::battito, Guasto::con_stato(500));
  } else {
    senza_risposta();
  }
  esegui_battito(*app);
  const Stato s = stato();
  EXPECT_EQ(s.problema, c.atteso);
  EXPECT_FALSE(s.avvisato);  // under the default threshold
  EXPECT_EQ(notifiche(), 0u);
  EXPECT_EQ(attesa_prossimo(), 60s);
  EXPECT_FALSE(app->app().battito_in_corso.load());
}

// An answer with status 500 blames the server even when QOZ_INTERNET says "no". The variable
// decides only when no answer came: "si" gives server, "no" gives connessione.
INSTANTIATE_TEST_SUITE_P(Casi, BattitoProblema,
                         ::testing::Values(CasoProblema{"Stato500", true, "no", Problema::server},
                                           CasoProblema{"NessunaRispostaInternetSu", false, "si",
                                                        Problema::server},
                                           CasoProblema{"NessunaRispostaInternetGiu", false, "no",
                                                        Problema::connessione}),
                         [](const auto& i) { return std::string(i.param.nome); });

// Walks one run of failures across the threshold: silent 1 ms before it, notified exactly on it,
// silent on a repeat, then notified again when the kind of problem changes.
TEST_F(Battito, SogliaPredefinitaPoiCambioDiTipoRiavvisa) {
  senza_risposta();
  amb.f.sistema.imposta_variabile("QOZ_INTERNET", "no");
  esegui_battito(*app);  // the run begins
  // The first failure fixes the start of the run. Later clock values are computed from it, so the
  // test does not depend on where the fake clock began.
  const std::int64_t inizio = *stato().problemaDalMs;

  amb.f.orologio.imposta_ms_unix(inizio + SOGLIA_AVVISO_PREDEFINITA_MS - 1);
  esegui_battito(*app);
  EXPECT_EQ(notifiche(), 0u);
  EXPECT_FALSE(stato().avvisato);

  amb.f.orologio.imposta_ms_unix(inizio + SOGLIA_AVVISO_PREDEFINITA_MS);  // equal counts
  esegui_battito(*app);
  EXPECT_THAT(amb.f.shell.notifiche(),
              ElementsAre(Pair("QOZ Account", std::string(testo_problema(Problema::connessione)))));
  EXPECT_TRUE(stato().avvisato);
  EXPECT_EQ(amb.f.shell.tray(ID_TRAY)->tooltip, "QOZ Account: nessun contatto da giorni");

  esegui_battito(*app);
  EXPECT_EQ(notifiche(), 1u);

  // The kind changes: the rule re-arms, and the run is past the threshold already.
  amb.f.sistema.imposta_variabile("QOZ_INTERNET", "si");
  esegui_battito(*app);
  ASSERT_EQ(notifiche(), 2u);
  EXPECT_EQ(amb.f.shell.notifiche()[1].second, testo_problema(Problema::server));
  EXPECT_EQ(stato().problema, Problema::server);
  // The change of kind re-arms the notification but keeps the original start, so the new problem
  // is already old enough to be notified at once.
  EXPECT_EQ(stato().problemaDalMs, inizio);
}

// With a threshold of zero, the time elapsed at the first failure, 0 ms, already equals it.
TEST_F(Battito, SogliaZeroAvvisaAlPrimoFallimento) {
  amb.f.sistema.imposta_variabile("QOZ_SOGLIA_SECONDI", "0");
  server.guasta(Rotta::battito, Guasto::con_stato(503));
  esegui_battito(*app);
  EXPECT_THAT(amb.f.shell.notifiche(),
              ElementsAre(Pair("QOZ Account", std::string(testo_problema(Problema::server)))));
}

// A leading plus sign is accepted, so "+60" means 60 seconds: nothing at 59,999 ms, a notification
// at 60,000 ms.
TEST_F(Battito, SogliaPiuSessantaAspettaUnMinuto) {
  amb.f.sistema.imposta_variabile("QOZ_SOGLIA_SECONDI", "+60");
  server.guasta(Rotta::battito, Guasto::con_stato(500));
  esegui_battito(*app);
  amb.f.orologio.avanza(59'999ms);
  esegui_battito(*app);
  EXPECT_EQ(notifiche(), 0u);
  amb.f.orologio.avanza(1ms);
  esegui_battito(*app);
  EXPECT_EQ(notifiche(), 1u);
}

class BattitoConStato : public BattitoBase {
 protected:
  void SetUp() override { prepara(/*con_stato=*/true); }
};

// With QOZ_STATO set, the notification is withheld, yet the state is marked as notified just as if
// it had been shown.
TEST_F(BattitoConStato, NessunaNotificaMaAvvisato) {
  server.guasta(Rotta::battito, Guasto::con_stato(401));
  esegui_battito(*app);
  EXPECT_TRUE(stato().avvisato);
  EXPECT_EQ(notifiche(), 0u);
  EXPECT_EQ(stato().problema, Problema::account);
}

struct CasoEmail {
  const char* nome;
  Guasto guasto;
  // The email expected in the state afterwards: either the one from the answer or the old one
  // planted by the test.
  std::optional<std::string> attesa;
};

class BattitoEmail : public BattitoBase, public ::testing::WithParamInterface<CasoEmail> {
 protected:
  void SetUp() override { prepara(); }
};

TEST_P(BattitoEmail, EmailDellAccount) {
  Stato iniziale;
  // An old address is stored first, so that a kept email can be told from a replaced one.
  iniziale.email = "vecchia@example.com";
  amb.scrivi_stato(iniziale);
  server.guasta(Rotta::io, GetParam().guasto);
  esegui_battito(*app);
  const Stato s = stato();
  EXPECT_EQ(s.email, GetParam().attesa);
  EXPECT_TRUE(s.ultimoContattoMs);  // still a success
}

// The first case shows that a string email is taken even from an answer with status 500. Null, a
// number, an array, a non-JSON body or a broken transfer leaves the old address in place.
INSTANTIATE_TEST_SUITE_P(
    Casi, BattitoEmail,
    ::testing::Values(
        CasoEmail{"StringaCon500", Guasto::con_corpo(R"({"email":"altra@example.com"})", 500),
                  "altra@example.com"},
        CasoEmail{"NonJson", Guasto::non_json(), "vecchia@example.com"},
        CasoEmail{"Nulla", Guasto::con_corpo(R"({"email":null})"), "vecchia@example.com"},
        CasoEmail{"Numero", Guasto::con_corpo(R"({"email":5})"), "vecchia@example.com"},
        CasoEmail{"Array", Guasto::con_corpo(R"(["x@example.com"])"), "vecchia@example.com"},
        CasoEmail{"Interrotto", Guasto::interrotto(3), "vecchia@example.com"},
        CasoEmail{"Vuota", Guasto::con_corpo(R"({"email":""})"), ""}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST_F(Battito, ElencoRilasciNonLettoTieneIlVecchio) {
  const std::vector<Rilascio> vecchio = {{"alfa", "1.0", "https://x/alfa", "00", "ff"}};
  *app->app().rilasci.blocca() = vecchio;
  // Version 2.0 is published so that a list read by mistake would differ from the old 1.0 entry.
  server.pubblica_rilascio("alfa", "2.0", "byte");
  server.guasta(Rotta::rilasci, Guasto::con_stato(500));
  esegui_battito(*app);
  EXPECT_EQ(*app->app().rilasci.blocca(), vecchio);
  // Failing to read the releases does not make the heartbeat a failure: the contact is stored and
  // the normal interval applies.
  EXPECT_TRUE(stato().ultimoContattoMs);
  EXPECT_EQ(attesa_prossimo(), INTERVALLO_BATTITO);
}

// Needs the release list of the release module: skipped while elenco_rilasci is its stub.
TEST_F(Battito, ElencoRilasciLettoSostituisceIlVecchio) {
  server.pubblica_rilascio("alfa", "2.0", "byte");
  if (!elenco_rilasci(*app, pc.token)) GTEST_SKIP() << "elenco_rilasci is not built yet (#8)";
  *app->app().rilasci.blocca() = {{"vecchio", "1.0", "https://x/v", "00", "ff"}};
  esegui_battito(*app);
  // Copies the list while the lock is held, so the checks below work without it.
  const auto rilasci = *app->app().rilasci.blocca();
  ASSERT_EQ(rilasci.size(), 1u);
  EXPECT_EQ(rilasci[0].slug, "alfa");
  EXPECT_EQ(rilasci[0].versione, "2.0");
}

TEST_F(Battito, AggiornamentoAutomaticoSoloDopoSuccessoConAggiornaAuto) {
  // Waits for the started threads to end, then counts those named qoz-aggiorna. The names
  // accumulate, so a count that stays at 1 means that no new update thread was started.
  const auto passi = [&] {
    EXPECT_TRUE(amb.f.thread.attendi_fine());
    return std::ranges::count(amb.f.thread.nomi(), std::string("qoz-aggiorna"));
  };
  esegui_battito(*app);
  EXPECT_EQ(passi(), 1);

  Stato spento = stato();
  spento.aggiornaAuto = false;
  amb.scrivi_stato(spento);
  esegui_battito(*app);
  EXPECT_EQ(passi(), 1);

  // Puts the defaults back, with automatic updates on again; the failed heartbeat is then the only
  // reason left for not starting an update.
  amb.scrivi_stato(Stato{});
  server.guasta(Rotta::battito, Guasto::con_stato(500));
  esegui_battito(*app);
  EXPECT_EQ(passi(), 1);
}

TEST_F(Battito, ConcorrenzaUnSecondoBattitoNonSiSovrappone) {
  // The delay holds the first heartbeat open in real time, leaving room for the second call to
  // overlap it.
  server.guasta(Rotta::battito, Guasto::ritardato(300ms));
  std::thread primo([&] { esegui_battito(*app); });
  // Once the server has the request, the first heartbeat is certainly under way. Without this wait
  // the second call could win the race.
  ASSERT_TRUE(server.attendi_richieste(Rotta::battito, 1));
  esegui_battito(*app);  // returns at once, touching nothing
  // The call that was turned away must not clear a flag it did not set, as the first heartbeat
  // still relies on it.
  EXPECT_TRUE(app->app().battito_in_corso.load());
  EXPECT_THAT(amb.f.shell.eventi(), IsEmpty());
  primo.join();
  EXPECT_EQ(battiti(), 1u);
  EXPECT_EQ(amb.f.shell.eventi().size(), 1u);
  EXPECT_FALSE(app->app().battito_in_corso.load());
}

// A shell that notes, at each tray refresh, notification and event, whether the heartbeat
// still counted as running and whether the store lock was free.
class ShellSpia final : public piattaforma::Shell {
 public:
  // Keeps references only, so the wrapped shell and the app must both outlive the spy.
  ShellSpia(finti::ShellFinta& dentro, const App& app) : d_(dentro), app_(app) {}

  std::vector<std::string> note() const { return note_; }

  bool finestra_esiste(std::string_view e) override { return d_.finestra_esiste(e); }
  bool mostra_finestra(std::string_view e) override { return d_.mostra_finestra(e); }
  bool ripristina_finestra(std::string_view e) override { return d_.ripristina_finestra(e); }
  bool dai_fuoco_finestra(std::string_view e) override { return d_.dai_fuoco_finestra(e); }
  bool nascondi_finestra(std::string_view e) override { return d_.nascondi_finestra(e); }
  std::expected<void, Errore> crea_tray(piattaforma::DefinizioneTray t) override {
    return d_.crea_tray(std::move(t));
  }
  bool tray_esiste(std::string_view id) override { return d_.tray_esiste(id); }
  bool imposta_icona_tray(std::string_view id, std::string_view png) override {
    return d_.imposta_icona_tray(id, png);
  }
  bool imposta_tooltip_tray(std::string_view id, std::string_view testo) override {
    // The note is taken before forwarding, to record the conditions in which the app made the
    // call.
    nota("tray");
    return d_.imposta_tooltip_tray(id, testo);
  }
  void emetti(std::string_view evento) override {
    nota("evento");
    d_.emetti(evento);
  }
  void notifica(std::string_view titolo, std::string_view corpo) override {
    nota("notifica");
    d_.notifica(titolo, corpo);
  }
  void nel_pool(std::function<void()> lavoro) override { d_.nel_pool(std::move(lavoro)); }
  bool su_thread_ui() const override { return d_.su_thread_ui(); }
  [[noreturn]] void esci(int codice) override { d_.esci(codice); }

 private:
  // Tries the store lock and lets it go at once, so the probe does not hold it during the
  // forwarded call. The label joins the call and the flag, as in "tray libero", and gains " sotto
  // blocco" if the lock was taken.
  void nota(const char* cosa) {
    const bool libero = blocco_stato().try_lock();
    if (libero) blocco_stato().unlock();
    note_.push_back(std::string(cosa) + (app_.battito_in_corso.load() ? " occupato" : " libero") +
                    (libero ? "" : " sotto blocco"));
  }

  finti::ShellFinta& d_;
  const App& app_;
  std::vector<std::string> note_;
};

TEST_F(Battito, NotificaTrayEdEventoSenzaBloccoAFlagSpento) {
  ShellSpia spia(amb.f.shell, app->app());
  app->lega_shell(spia);
  // A 401 triggers the notification at the first failure, so one heartbeat passes through all
  // three noted calls.
  server.guasta(Rotta::battito, Guasto::con_stato(401));
  esegui_battito(*app);
  // The notification still comes before the busy flag is cleared; nothing runs under the lock.
  EXPECT_THAT(spia.note(), ElementsAre("notifica occupato", "tray libero", "evento libero"));
  // The spy is a local object while the app belongs to the fixture, so the fake shell is bound
  // again before the spy goes away.
  app->lega_shell(amb.f.shell);
}

// The first heartbeat comes at the first monitor wake-up at or after its due time.
struct CasoMonitor {
  const char* nome;
  bool con_stato;
  bool nascosto;
  int risveglio;  // the wake-up that sends it
  // Time on the fake clock from the start of the loop to the first heartbeat.
  std::chrono::seconds quando;
};

class Monitor : public BattitoBase, public ::testing::WithParamInterface<CasoMonitor> {
 protected:
  void SetUp() override { prepara(GetParam().con_stato, GetParam().nascosto); }
};

TEST_P(Monitor, PrimoBattito) {
  const CasoMonitor& c = GetParam();
  const auto inizio = amb.f.orologio.adesso();
  // The thread's lambda captures its own copy of the application, so the loop does not depend on a
  // reference to the test's local variable.
  const Applicazione copia = *app;
  ASSERT_TRUE(app->avvia_thread("qoz-monitor", [copia] { ciclo_monitor(copia); }));
  // Runs the wake-ups before the sending one: none when risveglio is 1, three when it is 4.
  for (int i = 1; i < c.risveglio; ++i) ASSERT_TRUE(amb.f.orologio.avanza_al_prossimo_risveglio());
  // Waits for the loop to be asleep again, so the work of the last wake-up is over before the test
  // claims that nothing was sent.
  ASSERT_TRUE(amb.f.orologio.attendi_dormienti(1));
  EXPECT_EQ(battiti(), 0u);
  ASSERT_TRUE(amb.f.orologio.avanza_al_prossimo_risveglio());
  ASSERT_TRUE(server.attendi_richieste(Rotta::battito, 1));
  EXPECT_EQ(amb.f.orologio.adesso() - inizio, c.quando);
  // The next one is six hours on: the wake-ups in between send nothing.
  ASSERT_TRUE(amb.f.orologio.avanza_al_prossimo_risveglio(3));
  EXPECT_EQ(battiti(), 1u);
}

// The rows reveal the step of the loop: 30 s normally (120 s at wake-up 4) and 2 s with QOZ_STATO
// (6 s at wake-up 3, 120 s at wake-up 60). A hidden start puts the first heartbeat at 120 s in
// both modes.
INSTANTIATE_TEST_SUITE_P(Casi, Monitor,
                         ::testing::Values(CasoMonitor{"Normale", false, false, 1, 30s},
                                           CasoMonitor{"Nascosto", false, true, 4, 120s},
                                           CasoMonitor{"ConStato", true, false, 3, 6s},
                                           CasoMonitor{"ConStatoNascosto", true, true, 60, 120s}),
                         [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace qoz
