/*
 * Tests the command dispatcher from the call by name to its effects. The fixture builds an
 * application on fake ports; a test seeds the shared state behind app.app(), sends a name with
 * JSON arguments, and reads the answers from the reply handle and the traces left in threads,
 * events, opened pages and the state file. Calls made with chiama are read at once, while invoca
 * keeps the handle for answers that come later from the pool. Workers are held until esegui_tutti,
 * so the state between a start and its work can be examined.
 */
#include "agente/comandi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agente/installazione.h"
#include "agente/json.h"
#include "agente/stato_app.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Esito = finti::RispostaFinta::Esito;

// Both the info command and testo_info are compared with this text, so a new version number has to
// be entered here too.
constexpr std::string_view TESTO_INFO =
    "QOZ Account 0.3.1\nL'account unico per i programmi di Corvanta.";

// Thread starts that are recorded and kept: the test runs them on its own thread when it wants
// to, or never. A refused start keeps nothing.
class ThreadTrattenuto final : public piattaforma::Thread {
 public:
  std::expected<void, Errore> avvia(std::string_view nome, std::function<void()> lavoro) override {
    // Refusal comes before the recording, so nomi lists accepted starts only.
    if (rifiuta) return std::unexpected(Errore("thread non disponibile"));
    std::lock_guard l(m_);
    nomi_.emplace_back(nome);
    lavori_.push_back(std::move(lavoro));
    return {};
  }
  std::vector<std::string> nomi() const {
    std::lock_guard l(m_);
    return nomi_;
  }
  // Runs every kept work, also those started meanwhile, in order.
  void esegui_tutti() {
    for (;;) {
      // The work is taken out under the lock but run after it is released: a work that starts
      // another one calls avvia, which locks the same mutex and would otherwise hang.
      std::function<void()> lavoro;
      {
        std::lock_guard l(m_);
        if (lavori_.empty()) return;
        lavoro = std::move(lavori_.front());
        lavori_.pop_front();
      }
      lavoro();
    }
  }
  std::atomic<bool> rifiuta{false};

 private:
  mutable std::mutex m_;
  std::vector<std::string> nomi_;
  std::deque<std::function<void()>> lavori_;
};

// An HTTP port that never gets a client (or throws, to stand for a job that fails).
class HttpAssente final : public piattaforma::FabbricaHttp {
 public:
  std::expected<std::unique_ptr<piattaforma::ClienteHttp>, Errore> crea(
      const piattaforma::ImpostazioniHttp&) override {
    // Counted before either way of failing, so creati is the number of attempts and zero proves
    // that nobody asked for a client.
    ++creati;
    if (lancia) throw std::runtime_error("guasto del lavoro");
    return std::unexpected(Errore("client http"));
  }
  std::atomic<int> creati{0};
  std::atomic<bool> lancia{false};
};

class ReteAssente final : public piattaforma::Rete {
 public:
  // No host name resolves, whatever the arguments, so a probe made through this port finds no
  // connection and the tests don't depend on the real network.
  piattaforma::EsitoSonda sonda(std::string_view, std::uint16_t, piattaforma::Durata) override {
    return piattaforma::EsitoSonda::non_risolto;
  }
};

// Records each signed message it is asked about; no signature verifies.
class CrittografiaRegistrata final : public piattaforma::Crittografia {
 public:
  // A constant digest of 64 zeros, different from the 64 letters a that rilascio puts in a
  // release.
  std::string sha256_esadecimale(std::string_view) const override { return std::string(64, '0'); }
  // The method is const in the port, so the mutex and the list it fills are mutable. Answering
  // false stops an installation at its signature check, with the message kept for the test.
  bool verifica_ed25519(std::string_view, std::string_view,
                        std::string_view messaggio) const override {
    std::lock_guard l(m_);
    messaggi_.emplace_back(messaggio);
    return false;
  }
  std::vector<std::string> messaggi() const {
    std::lock_guard l(m_);
    return messaggi_;
  }

 private:
  mutable std::mutex m_;
  mutable std::vector<std::string> messaggi_;
};

// 64 zero bytes in Base64: a signature of the right size that verifies nowhere.
const std::string FIRMA = std::string(86, 'A') + "==";

// The address is built from the two arguments: abc and 2.0 give a last part of abc-2.0. Digest and
// signature are the same for every release, so tests tell releases apart by slug and version.
Rilascio rilascio(std::string slug, std::string versione) {
  return {slug, versione, "https://account.qoz.example/rilasci/" + slug + "-" + versione,
          std::string(64, 'a'), FIRMA};
}

class Comandi : public ::testing::Test {
 protected:
  // A handle on the fakes, with network, cryptography and threads of this file.
  Applicazione crea_app() {
    // The application gets the addresses of the fakes, which therefore have to outlive it.
    Applicazione a =
        Applicazione::crea({&amb.f.sistema, &amb.f.orologio, &http, &rete, &crittografia, &thread},
                           amb.f.avvio_automatico, false);
    amb.f.shell.aggiungi_finestra(std::string(FINESTRA_PRINCIPALE));
    a.lega_shell(amb.f.shell);
    return a;
  }

  // gestita says whether the name was recognised, esiti holds the answers given; a wrong argument
  // gives true with a failed answer, an unknown name false with none.
  struct Chiamata {
    bool gestita;
    std::vector<Esito> esiti;
  };
  // The answers are copied as soon as the dispatcher returns. An answer that comes later, from a
  // held pool, would be missed: use invoca for that.
  Chiamata chiama(std::string nome, json argomenti = json::object()) {
    auto risposta = std::make_shared<finti::RispostaFinta>();
    const bool gestita = gestore_comandi(app, {std::move(nome), std::move(argomenti), risposta});
    return {gestita, risposta->esiti()};
  }
  // A call that reaches the dispatcher through the shell's entry; the answer handle stays.
  std::shared_ptr<finti::RispostaFinta> invoca(std::string nome, json argomenti = json::object()) {
    auto risposta = std::make_shared<finti::RispostaFinta>();
    EXPECT_TRUE(invoca_gestore(app, {std::move(nome), std::move(argomenti), risposta}));
    return risposta;
  }

  std::vector<std::string> eventi() const { return amb.f.shell.eventi(); }
  // The marker for a missing file lets one comparison show both that nothing was saved and, if
  // something was, its text.
  std::string stato_json() {
    auto t = amb.f.sistema.leggi_file(amb.cartella_stato() / "stato.json");
    return t ? *t : "(nessuno)";
  }
  // Returns a copy, so the lock is free again before the test compares it.
  StatiAggiornamento stati() { return *app.app().stati.blocca(); }

  test::AmbienteApp amb;
  HttpAssente http;
  ReteAssente rete;
  CrittografiaRegistrata crittografia;
  ThreadTrattenuto thread;
  // Declared last because crea_app uses the members above: they are built before it and destroyed
  // after it.
  Applicazione app = crea_app();
};

// The answer of a command that succeeds with nothing to report.
const Esito NULLO{true, nullptr};

// --- Names --------------------------------------------------------------------------------

TEST_F(Comandi, NomiCheNonSonoComandiNonHannoRisposta) {
  // Names are matched whole, with case, blanks and length: the entry built with length 5 keeps its
  // null character and so isn't info.
  const std::string nomi[] = {"Info",
                              "INFO",
                              "info ",
                              " info",
                              "inf",
                              "infos",
                              "Stato_app",
                              "stato-app",
                              "scollega_altro_pc ",
                              "apri_pagina_collegamento_",
                              "event:listen",
                              "",
                              std::string("info\0", 5),
                              "aggiorna\n"};
  for (const std::string& nome : nomi) {
    // These arguments would suit the commands that need attivo, slug or id, so a refusal can only
    // come from the name.
    const Chiamata c = chiama(nome, {{"attivo", true}, {"slug", "abc"}, {"id", "x"}});
    EXPECT_FALSE(c.gestita) << nome;
    EXPECT_THAT(c.esiti, IsEmpty()) << nome;
  }
  EXPECT_THAT(amb.f.shell.chiamate(), IsEmpty());
  EXPECT_THAT(thread.nomi(), IsEmpty());
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni(), 0);
}

// The last two fields hold what the row itself adds, not the totals since the start of the test.
struct CasoComando {
  std::string nome;
  json argomenti;
  json risposta;
  std::vector<std::string> thread;
  std::vector<std::string> eventi;
};

// Every command with valid arguments and an undeclared key besides, on an unlinked PC with
// nothing pending: its one answer, the workers it starts and the events it sends by itself.
TEST_F(Comandi, OgniComandoRispondeUnaVolta) {
  // The rows share one application, and the started workers stay held, so just the events sent by
  // the commands themselves appear. Keys that belong to another command are ignored even with a
  // wrong type, such as the number for attivo in scollega_altro_pc.
  const CasoComando casi[] = {
      {"info", {{"altro", 1}}, std::string(TESTO_INFO), {}, {}},
      {"collega", json::object(), nullptr, {"qoz-collega"}, {}},
      {"annulla_collegamento", json::object(), nullptr, {}, {"qoz-aggiornato"}},
      {"apri_pagina_collegamento", json::object(), nullptr, {}, {}},
      {"apri_account", json::object(), nullptr, {}, {}},
      {"riprova", json::object(), nullptr, {"qoz-riprova"}, {}},
      {"scollega", json::object(), nullptr, {"qoz-scollega"}, {}},
      {"elenco_pc", {{"id", 3}}, json::array(), {}, {}},
      {"scollega_altro_pc", {{"id", "pc-1"}, {"attivo", 1}}, false, {}, {}},
      {"imposta_avvio", {{"attivo", false}, {"slug", 1}}, nullptr, {}, {}},
      {"imposta_aggiorna_auto", {{"attivo", true}}, nullptr, {}, {}},
      {"controlla_aggiornamenti", json::object(), nullptr, {"qoz-controlla"}, {}},
      {"aggiorna", {{"slug", "abc"}}, nullptr, {}, {}},
  };
  for (const CasoComando& c : casi) {
    amb.f.shell.azzera_chiamate();
    // Counted after the reset, so the slice below starts at the right place whether or not the
    // reset also drops events.
    const auto prima = amb.f.shell.eventi().size();
    const auto thread_prima = thread.nomi().size();
    const Chiamata ch = chiama(c.nome, c.argomenti);
    EXPECT_TRUE(ch.gestita) << c.nome;
    EXPECT_THAT(ch.esiti, ElementsAre(Esito{true, c.risposta})) << c.nome;
    const auto nomi = thread.nomi();
    // Skips the starts of earlier rows: after collega and riprova, for example, the scollega row
    // begins at index 2 and sees its own worker alone.
    EXPECT_EQ(std::vector(nomi.begin() + static_cast<std::ptrdiff_t>(thread_prima), nomi.end()),
              c.thread)
        << c.nome;
    const auto ev = eventi();
    EXPECT_EQ(std::vector(ev.begin() + static_cast<std::ptrdiff_t>(prima), ev.end()), c.eventi)
        << c.nome;
  }
  // Kept out of the table because its answer depends on the state: it is compared with a direct
  // call on the same application.
  const Chiamata stato = chiama("stato_app");
  ASSERT_THAT(stato.esiti, ::testing::SizeIs(1));
  EXPECT_EQ(stato.esiti[0].valore, stato_app(app));
  EXPECT_EQ(testo_info(), TESTO_INFO);
  EXPECT_EQ(http.creati, 0);  // without a token nothing reaches the network
}

TEST_F(Comandi, InvocaGestorePassaLaChiamataAlDispatcher) {
  EXPECT_THAT(invoca("info")->esiti(), ElementsAre(Esito{true, std::string(TESTO_INFO)}));
  auto risposta = std::make_shared<finti::RispostaFinta>();
  // The shell's entry returns the dispatcher's own verdict, so an unknown name is refused here too
  // and gets no answer.
  EXPECT_FALSE(invoca_gestore(app, {"Info", json::object(), risposta}));
  EXPECT_THAT(risposta->esiti(), IsEmpty());
}

// --- Arguments ----------------------------------------------------------------------------

struct CasoArgomento {
  std::string nome;
  json argomenti;
  std::string testo;
};

// The texts are compared whole: command, key and expected type are all part of what the caller
// receives.
const std::string BOOL_AVVIO =
    "argomenti non validi per il comando imposta_avvio: la chiave attivo deve essere un booleano";
const std::string BOOL_AUTO =
    "argomenti non validi per il comando imposta_aggiorna_auto: la chiave attivo deve essere un "
    "booleano";
const std::string SLUG =
    "argomenti non validi per il comando aggiorna: la chiave slug deve essere una stringa";
const std::string ID =
    "argomenti non validi per il comando scollega_altro_pc: la chiave id deve essere una stringa";

TEST_F(Comandi, ArgomentiMancantiODiAltroTipoRifiutatiSenzaEffetto) {
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0")};
  // With a release in the list and the PC linked, valid calls could start work or reach the
  // network. Without this the checks for no effect at the end would prove little.
  amb.collega();
  // Nothing is converted: the text "true" and the number 1 aren't booleans. A key in another case,
  // or an array instead of an object, counts as a missing key.
  const CasoArgomento casi[] = {
      {"imposta_avvio", {{"attivo", "true"}}, BOOL_AVVIO},
      {"imposta_avvio", {{"attivo", nullptr}}, BOOL_AVVIO},
      {"imposta_avvio", json::object(), BOOL_AVVIO},
      {"imposta_avvio", {{"attivo", 1}}, BOOL_AVVIO},
      {"imposta_avvio", {{"Attivo", true}}, BOOL_AVVIO},
      {"imposta_avvio", json::array({true}), BOOL_AVVIO},
      {"imposta_aggiorna_auto", {{"attivo", "false"}}, BOOL_AUTO},
      {"imposta_aggiorna_auto", {{"attivo", nullptr}}, BOOL_AUTO},
      {"imposta_aggiorna_auto", json::object(), BOOL_AUTO},
      {"aggiorna", {{"slug", nullptr}}, SLUG},
      {"aggiorna", {{"slug", json::array({"abc"})}}, SLUG},
      {"aggiorna", json::object(), SLUG},
      {"scollega_altro_pc", {{"id", 7}}, ID},
      {"scollega_altro_pc", {{"id", nullptr}}, ID},
      {"scollega_altro_pc", json::object(), ID},
  };
  for (const CasoArgomento& c : casi) {
    const Chiamata ch = chiama(c.nome, c.argomenti);
    EXPECT_TRUE(ch.gestita) << c.nome << " " << c.argomenti;
    EXPECT_THAT(ch.esiti, ElementsAre(Esito{false, c.testo})) << c.nome << " " << c.argomenti;
  }
  // Neither counter goes below zero, so a sum of zero means the service was neither switched on
  // nor off.
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni() + amb.f.avvio_automatico.disabilitazioni(), 0);
  EXPECT_EQ(stato_json(), "(nessuno)");
  EXPECT_THAT(stati(), IsEmpty());
  EXPECT_THAT(thread.nomi(), IsEmpty());
  EXPECT_EQ(http.creati, 0);
}

// --- Start at log-on and automatic updates ----------------------------------------------

TEST_F(Comandi, ImpostaAvvioAccendeESpegneEPoiSalva) {
  // s mirrors what the file should hold. Comparing the whole state after each call shows that
  // email and aggiornaAuto survive the change of one field.
  Stato s;
  s.email = "utente@example.com";
  s.aggiornaAuto = false;
  amb.scrivi_stato(s);
  EXPECT_THAT(chiama("imposta_avvio", {{"attivo", false}}).esiti, ElementsAre(NULLO));
  EXPECT_EQ(amb.f.avvio_automatico.disabilitazioni(), 1);
  s.avvioAutomatico = false;
  EXPECT_EQ(carica_stato(amb.f.sistema), s);
  EXPECT_THAT(chiama("imposta_avvio", {{"attivo", true}}).esiti, ElementsAre(NULLO));
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni(), 1);
  EXPECT_TRUE(amb.f.avvio_automatico.attivo());
  s.avvioAutomatico = true;
  EXPECT_EQ(carica_stato(amb.f.sistema), s);
  EXPECT_THAT(eventi(), IsEmpty());
}

TEST_F(Comandi, ImpostaAvvioRifiutaColTestoDelServizioESenzaToccareLoStato) {
  Stato s;
  s.avvioAutomatico = true;
  s.email = "a@b.c";
  amb.scrivi_stato(s);
  const std::string prima = stato_json();
  // The first text is the failure for switching on, the second for switching off; the calls below
  // ask in the opposite order, so swapped texts would be noticed.
  amb.f.avvio_automatico.imposta_guasti("Permesso negato (os error 13)",
                                        "File di sola lettura (os error 30)");
  EXPECT_THAT(chiama("imposta_avvio", {{"attivo", false}}).esiti,
              ElementsAre(Esito{false, "File di sola lettura (os error 30)"}));
  EXPECT_THAT(chiama("imposta_avvio", {{"attivo", true}}).esiti,
              ElementsAre(Esito{false, "Permesso negato (os error 13)"}));
  // The service is asked before anything is saved: if it refuses, the file must keep the old
  // choice, down to the last character.
  EXPECT_EQ(stato_json(), prima);
  EXPECT_THAT(eventi(), IsEmpty());
}

TEST_F(Comandi, ImpostaAggiornaAutoSalvaSoloQuelCampo) {
  Stato s;
  s.avvioAutomatico = false;
  // A value unrelated to the command, there to show that saving starts from the stored state and
  // not from a blank one.
  s.ultimoContattoMs = 5;
  amb.scrivi_stato(s);
  EXPECT_THAT(chiama("imposta_aggiorna_auto", {{"attivo", false}}).esiti, ElementsAre(NULLO));
  s.aggiornaAuto = false;
  EXPECT_EQ(carica_stato(amb.f.sistema), s);
  EXPECT_THAT(chiama("imposta_aggiorna_auto", {{"attivo", true}}).esiti, ElementsAre(NULLO));
  s.aggiornaAuto = true;
  EXPECT_EQ(carica_stato(amb.f.sistema), s);
  // This setting concerns updates only, so the log-on service must not be called.
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni() + amb.f.avvio_automatico.disabilitazioni(), 0);
  EXPECT_THAT(eventi(), IsEmpty());
}

// --- Linking ------------------------------------------------------------------------------

TEST_F(Comandi, AnnullaCollegamentoTogliePoiAvvisaSempre) {
  *app.app().collegamento.blocca() = CollegamentoInAttesa{"C1", "https://account.qoz.example/c"};
  EXPECT_THAT(chiama("annulla_collegamento").esiti, ElementsAre(NULLO));
  EXPECT_EQ(*app.app().collegamento.blocca(), std::nullopt);
  // Nothing is pending any more, yet the event is sent again: it doesn't depend on having removed
  // something.
  EXPECT_THAT(chiama("annulla_collegamento").esiti, ElementsAre(NULLO));
  EXPECT_THAT(eventi(), ElementsAre("qoz-aggiornato", "qoz-aggiornato"));
}

TEST_F(Comandi, ApriPaginaCollegamentoSoloConUnCollegamentoInAttesa) {
  EXPECT_THAT(chiama("apri_pagina_collegamento").esiti, ElementsAre(NULLO));
  // Without a pending link there is no page to open, and the command still answers null.
  EXPECT_THAT(amb.f.sistema.indirizzi_aperti(), IsEmpty());
  const CollegamentoInAttesa c{"C1", "https://account.qoz.example/collega/k1"};
  *app.app().collegamento.blocca() = c;
  EXPECT_THAT(chiama("apri_pagina_collegamento").esiti, ElementsAre(NULLO));
  EXPECT_THAT(amb.f.sistema.indirizzi_aperti(), ElementsAre(c.indirizzo));
  // Opening the page doesn't use up the pending link, so the page can be opened again.
  EXPECT_EQ(*app.app().collegamento.blocca(), c);
  EXPECT_THAT(eventi(), IsEmpty());
}

TEST_F(Comandi, ApriAccountConUnaSolaBarra) {
  EXPECT_THAT(chiama("apri_account").esiti, ElementsAre(NULLO));
  // The variable is read at each call, so the change takes effect on a running application. The
  // three slashes at the end are cut down to one.
  amb.f.sistema.imposta_variabile("QOZ_URL", "http://127.0.0.1:9/base///");
  EXPECT_THAT(chiama("apri_account").esiti, ElementsAre(NULLO));
  EXPECT_THAT(amb.f.sistema.indirizzi_aperti(),
              ElementsAre("https://account.qoz.example/", "http://127.0.0.1:9/base/"));
}

// --- Workers ------------------------------------------------------------------------------

TEST_F(Comandi, LavoriNonAvviatiRispondonoNullESenzaTracce) {
  thread.rifiuta = true;
  for (const char* nome : {"riprova", "scollega", "controlla_aggiornamenti", "collega"}) {
    EXPECT_THAT(chiama(nome).esiti, ElementsAre(NULLO)) << nome;
  }
  // A start that was refused has to give the flag back, or the next collega would take a link to
  // be running and start no worker.
  EXPECT_FALSE(app.app().collegamento_in_corso.load());
  thread.rifiuta = false;
  EXPECT_THAT(chiama("collega").esiti, ElementsAre(NULLO));
  EXPECT_THAT(thread.nomi(), ElementsAre("qoz-collega"));
  EXPECT_THAT(eventi(), IsEmpty());
}

TEST_F(Comandi, DueRiprovaDueLavori) {
  EXPECT_THAT(chiama("riprova").esiti, ElementsAre(NULLO));
  EXPECT_THAT(chiama("riprova").esiti, ElementsAre(NULLO));
  // Unlike aggiorna, riprova has no guard against a second start: each call gets its own worker.
  EXPECT_THAT(thread.nomi(), ElementsAre("qoz-riprova", "qoz-riprova"));
  thread.esegui_tutti();  // without a token the heartbeat does nothing
  EXPECT_THAT(eventi(), IsEmpty());
  EXPECT_EQ(http.creati, 0);
}

// --- aggiorna -----------------------------------------------------------------------------

TEST_F(Comandi, AggiornaSenzaRilascioDelloSlugNonFaNulla) {
  *app.app().rilasci.blocca() = {rilascio("abd", "1.0"), rilascio("ABC", "1.0"),
                                 rilascio("abc ", "1.0")};
  (*app.app().stati.blocca())["xyz"] = "in corso";
  // Each slug is a near miss of an entry in the list, by case, a blank or one letter. The match
  // must be exact, and an empty slug matches nothing.
  for (const char* slug : {"abc", "", "Abd", "abd "}) {
    EXPECT_THAT(chiama("aggiorna", {{"slug", slug}}).esiti, ElementsAre(NULLO)) << slug;
  }
  // The entry seeded for another slug shows that the map is left alone, with no empty entry added
  // for the slugs asked.
  EXPECT_EQ(stati(), (StatiAggiornamento{{"xyz", "in corso"}}));
  EXPECT_THAT(thread.nomi(), IsEmpty());
  EXPECT_THAT(eventi(), IsEmpty());
}

TEST_F(Comandi, AggiornaSegnaInCorsoEAvviaUnSoloLavoro) {
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0")};
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
  // The worker is still held, so this mark was made by the command itself, before the thread could
  // run. That is what lets a second call see it.
  EXPECT_EQ(stati(), (StatiAggiornamento{{"abc", "in corso"}}));
  // The second call finds "in corso": no second worker.
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
  EXPECT_THAT(thread.nomi(), ElementsAre("qoz-installa"));
  EXPECT_THAT(eventi(), IsEmpty());
}

TEST_F(Comandi, AggiornaSopraUnTestoDiErroreLoSostituisce) {
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0")};
  (*app.app().stati.blocca())["abc"] = "la firma del rilascio non è valida";
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
  // Only "in corso" blocks a new start. The text of an earlier failure doesn't, so the user can
  // try again.
  EXPECT_EQ(stati(), (StatiAggiornamento{{"abc", "in corso"}}));
  EXPECT_THAT(thread.nomi(), ElementsAre("qoz-installa"));
}

TEST_F(Comandi, AggiornaNonAvviatoRimetteLoStatoDiPrima) {
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0"), rilascio("def", "1.0")};
  (*app.app().stati.blocca())["def"] = "download non riuscito";
  thread.rifiuta = true;
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
  EXPECT_THAT(chiama("aggiorna", {{"slug", "def"}}).esiti, ElementsAre(NULLO));
  // The two slugs cover both ways back: abc had no entry and loses the one just made, def gets its
  // old text again. An "in corso" left here would block that slug, as no worker would ever clear
  // it.
  EXPECT_EQ(stati(), (StatiAggiornamento{{"def", "download non riuscito"}}));
  // Nothing blocks the next call.
  thread.rifiuta = false;
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
  EXPECT_THAT(thread.nomi(), ElementsAre("qoz-installa"));
  EXPECT_EQ(stati().at("abc"), "in corso");
}

// The worker runs installa_rilascio with the first entry of the slug,
// whose signed message the cryptography port is asked about.
TEST_F(Comandi, AggiornaInstallaLaPrimaVoceDelloSlugAncheSePiuVecchia) {
  *app.app().rilasci.blocca() = {rilascio("xyz", "9.0"), rilascio("abc", "1.0"),
                                 rilascio("abc", "2.0")};
  // No program named abc is installed: the slug is accepted all the same.
  EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
  thread.esegui_tutti();
  // The signed message is slug, version and digest joined by bars. Version 1.0 comes before 2.0 in
  // the list and is taken: order decides, not the higher number.
  EXPECT_THAT(crittografia.messaggi(), ElementsAre("abc|1.0|" + std::string(64, 'a')));
  // The run failed at the signature; the failure text replaced "in corso".
  ASSERT_TRUE(stati().contains("abc"));
  EXPECT_NE(stati().at("abc"), STATO_IN_CORSO);
  // The command sends no event by itself, so both come from the worker's run.
  EXPECT_THAT(eventi(), ElementsAre("qoz-aggiornato", "qoz-aggiornato"));
}

// The release list and the update status are taken in that order by every holder of both;
// the thread sanitizer reports an inversion.
using ComandiConcorrenza = Comandi;

TEST_F(ComandiConcorrenza, StatoAppEAggiornaAccantoAChiTieneRilasciEStati) {
  // One installed program, so that stato_app has an entry to build and each answer below must list
  // exactly one.
  amb.f.sistema.voci =
      std::vector<piattaforma::VoceDisinstallazione>{{"Abc", "Corvanta", "Abc", "1.0"}};
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0")};
  std::atomic<bool> fine{false};
  std::thread passaggio([&] {
    while (!fine) {
      // Both guards live to the end of the round, so the two locks are held together; a command
      // taking them the other way round could block for good against this thread.
      auto rilasci = app.app().rilasci.blocca();
      auto stati = app.app().stati.blocca();
      // Removing the mark lets a later aggiorna start again, so the calls keep going through the
      // full path and not just the early exit.
      if (!rilasci->empty()) stati->erase(rilasci->front().slug);
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_THAT(chiama("aggiorna", {{"slug", "abc"}}).esiti, ElementsAre(NULLO));
    EXPECT_EQ(chiama("stato_app").esiti.at(0).valore["programmi"].size(), 1u);
  }
  // Must come before the join: the thread leaves its loop only when it sees this flag.
  fine = true;
  passaggio.join();
  // How many workers start depends on how the threads interleave, but the first call finds no mark
  // and so starts one.
  EXPECT_FALSE(thread.nomi().empty());
}

// --- Pool tasks ---------------------------------------------------------------------------

TEST_F(Comandi, ElencoPcEScollegaAltroPcRispondonoDalPool) {
  // Set before the calls; otherwise the fake shell runs each task at once and the answers would
  // already be there.
  amb.f.shell.trattieni_pool = true;
  auto elenco = invoca("elenco_pc");
  auto altro = invoca("scollega_altro_pc", {{"id", "pc-2"}});
  auto senza_id = invoca("scollega_altro_pc", {{"id", 2}});
  // Nothing is answered on the UI thread; the id is read inside the task.
  EXPECT_THAT(elenco->esiti(), IsEmpty());
  EXPECT_THAT(altro->esiti(), IsEmpty());
  EXPECT_THAT(senza_id->esiti(), IsEmpty());
  // The call with a wrong id is among the three: its check is also put off to the task.
  EXPECT_EQ(amb.f.shell.esegui_pool(), 3u);
  EXPECT_THAT(elenco->esiti(), ElementsAre(Esito{true, json::array()}));
  EXPECT_THAT(altro->esiti(), ElementsAre(Esito{true, false}));
  EXPECT_THAT(senza_id->esiti(), ElementsAre(Esito{false, ID}));
}

TEST_F(Comandi, LavoriDelPoolPersiRispondonoVuotoOFalso) {
  amb.f.shell.trattieni_pool = true;
  auto elenco = invoca("elenco_pc");
  auto altro = invoca("scollega_altro_pc", {{"id", "pc-2"}});
  amb.f.shell.scarta_pool();
  // A task that is dropped without running still answers, with the same value as when there is
  // nothing to report, so the caller isn't left waiting.
  EXPECT_THAT(elenco->esiti(), ElementsAre(Esito{true, json::array()}));
  EXPECT_THAT(altro->esiti(), ElementsAre(Esito{true, false}));
}

TEST_F(Comandi, LavoriDelPoolCheFallisconoRispondonoVuotoOFalso) {
  // The link is needed for the failure to happen: without a token the tasks end before they ask
  // for a client, and nothing would throw.
  amb.collega();
  http.lancia = true;
  // The pool isn't held here, so the task has run and its exception has been turned into an answer
  // by the time invoca returns.
  EXPECT_THAT(invoca("elenco_pc")->esiti(), ElementsAre(Esito{true, json::array()}));
  EXPECT_THAT(invoca("scollega_altro_pc", {{"id", "pc-2"}})->esiti(),
              ElementsAre(Esito{true, false}));
}

TEST(JsonElencoPc, OgniPcConTutteLeChiavi) {
  const std::vector<AltroPc> elenco = {
      {"a1", "PC-UNO", "Debian 12", "2024-05-01T10:00:00Z", true},
      {"b2", "PC-DUE", std::nullopt, std::nullopt, false},
  };
  // Missing values are written as null and their keys kept, so each PC has the same five keys.
  EXPECT_EQ(json_rigido::compatto(json_elenco_pc(elenco)),
            R"([{"id":"a1","nome":"PC-UNO","questo":true,"sistema":"Debian 12",)"
            R"("ultimoContatto":"2024-05-01T10:00:00Z"},)"
            R"({"id":"b2","nome":"PC-DUE","questo":false,"sistema":null,"ultimoContatto":null}])");
  // No PCs give an empty array, not null.
  EXPECT_EQ(json_elenco_pc({}), json::array());
}

}  // namespace
}  // namespace qoz
