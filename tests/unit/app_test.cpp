/*
 * Runs the start-up path on fakes, from the argument list to the event loop: exact matching of
 * flags, building the application handle, the setup step, the window and second-start handlers,
 * and `avvio` as a whole. A test prepares the fakes first (token, environment variable, injected
 * fault), then runs one step, then reads back what the fakes recorded. The order matters because
 * the steps look at token, variable and state file while they run. The setup step leaves a monitor
 * thread asleep on the fake clock, so tables that run it give each row an environment of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agente/avvio.h"
#include "agente/battito.h"
#include "agente/comandi.h"
#include "agente/installazione.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

using namespace std::chrono_literals;
using piattaforma::EventoFinestra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Argomenti = std::vector<std::string>;

// The shell calls that change something, in order (queries left out).
std::vector<std::string> modifiche(const finti::ShellFinta& shell) {
  // Log entries hold the call name followed by its target, as in "finestra_esiste principale", so
  // the two queries are recognised by prefix. Leaving them out lets the order checks survive an
  // extra existence query.
  std::vector<std::string> v;
  for (const std::string& c : shell.chiamate()) {
    if (!c.starts_with("finestra_esiste") && !c.starts_with("tray_esiste")) v.push_back(c);
  }
  return v;
}

// --- Start-up flags ---------------------------------------------------------------------

TEST(FlagAvvio, SoloArgomentiInteriScrittiEsattamente) {
  // The arguments are a function of the flag, so one row serves both flags: with "--collega" the
  // row "con un valore" yields "--collega=1".
  struct Caso {
    const char* nome;
    std::function<Argomenti(const std::string& flag)> argomenti;
    bool atteso;
  };
  const auto maiuscole = [](std::string t) {
    // `toupper` takes an `int` and is undefined for a negative one, which a plain `char` above
    // 0x7F can become. The cast through `unsigned char` rules that out.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  const Caso casi[] = {
      {"nessun argomento", [](const std::string&) { return Argomenti{}; }, false},
      {"solo il programma", [](const std::string&) { return Argomenti{"qoz-account"}; }, false},
      {"dopo il programma",
       [](const std::string& f) {
         return Argomenti{"qoz-account", f};
       },
       true},
      {"in mezzo",
       [](const std::string& f) {
         // Position does not matter: the flag counts between unknown arguments, and the next row
         // shows that it counts even as the first item, where the program name normally stands.
         return Argomenti{"qoz-account", "x", f, "y"};
       },
       true},
      {"come nome del programma", [](const std::string& f) { return Argomenti{f}; }, true},
      {"con un valore",
       [](const std::string& f) {
         return Argomenti{"qoz", f + "=1"};
       },
       false},
      {"più lungo",
       [](const std::string& f) {
         return Argomenti{"qoz", f + "x"};
       },
       false},
      {"prefisso",
       [](const std::string& f) {
         // One character short: "--nascosto" becomes "--nascost". Together with the longer row
         // this rules out prefix matching in either direction.
         return Argomenti{"qoz", f.substr(0, f.size() - 1)};
       },
       false},
      {"maiuscole",
       [&](const std::string& f) {
         return Argomenti{"qoz", maiuscole(f)};
       },
       false},
      {"spazio davanti",
       [](const std::string& f) {
         return Argomenti{"qoz", " " + f};
       },
       false},
      {"un trattino",
       [](const std::string& f) {
         // Dropping the first character leaves a single dash: "--collega" becomes "-collega",
         // which must not count.
         return Argomenti{"qoz", f.substr(1)};
       },
       false},
      {"UTF-8 non valido",
       [](const std::string& f) {
         // The byte 0xFF cannot occur in UTF-8. Such an argument is just another string that
         // differs from the flag, and the search must return false without failing.
         return Argomenti{"qoz", f + "\xff"};
       },
       false},
      {"NUL in coda",
       [](const std::string& f) {
         // A `std::string` keeps the trailing NUL as a real character, so "--nascosto" grows from
         // 10 to 11. A comparison that stopped at the first NUL, as C string functions do, would
         // wrongly accept it.
         return Argomenti{"qoz", f + '\0'};
       },
       false},
  };
  for (const std::string flag : {"--nascosto", "--collega"}) {
    for (const Caso& c : casi) {
      const Argomenti argomenti = c.argomenti(flag);
      EXPECT_EQ(ha_argomento(argomenti, flag), c.atteso) << flag << ": " << c.nome;
      // The dedicated helper looks for one fixed flag, so it can be held to the same table only in
      // the round whose rows are built from that flag.
      if (flag == ARGOMENTO_COLLEGA) {
        EXPECT_EQ(ha_argomento_collega(argomenti), c.atteso) << c.nome;
      }
    }
  }
}

// Being set is what counts, not having content: an empty QOZ_STATO still gives `stato_impostato`.
// A test for a non-empty value would fail at the second step here.
TEST(FlagAvvio, QozStatoImpostatoAncheVuoto) {
  finti::SistemaFinto sistema;
  EXPECT_FALSE(leggi_flag(sistema, Argomenti{"qoz-account"}).stato_impostato);
  sistema.imposta_variabile("QOZ_STATO", "");
  EXPECT_TRUE(leggi_flag(sistema, Argomenti{"qoz-account"}).stato_impostato);
  sistema.imposta_variabile("QOZ_STATO", "/tmp/stato");
  const FlagAvvio flag = leggi_flag(sistema, Argomenti{"qoz-account", "--nascosto"});
  EXPECT_TRUE(flag.stato_impostato);
  EXPECT_TRUE(flag.avvio_nascosto);
}

TEST(App, PrimoBattitoDopoCinqueOCentoventiSecondi) {
  // Both delays are whole seconds, so the two pairs have one type and fit in one list. A visible
  // start waits 5 seconds for the first heartbeat, a hidden one 120.
  for (const auto& [nascosto, ritardo] : {std::pair{false, 5s}, std::pair{true, 120s}}) {
    finti::SistemaFinto sistema;
    finti::OrologioFinto orologio;
    finti::AvvioAutomaticoFinto avvio_automatico;
    // Read before the handle exists. The deadline is later compared for equality, with no
    // tolerance, which works because the fake clock does not move between the two readings.
    const auto prima = orologio.adesso();
    // The list stops before the thread port, and the HTTP port is null: building the handle must
    // not start a thread or send anything.
    Applicazione app = Applicazione::crea({&sistema, &orologio, nullptr, nullptr, nullptr},
                                          avvio_automatico, nascosto);
    App& stato = app.app();
    EXPECT_EQ(*stato.prossimo_battito.blocca(), prima + ritardo);
    // From here on the fresh state is checked: empty lists, no failed heartbeat, no link under way
    // and no error left to show.
    EXPECT_TRUE(stato.rilasci.blocca()->empty());
    EXPECT_TRUE(stato.stati.blocca()->empty());
    EXPECT_EQ(*stato.battiti_falliti.blocca(), 0u);
    EXPECT_FALSE(stato.collegamento.blocca()->has_value());
    EXPECT_FALSE(stato.errore_collegamento.blocca()->has_value());
    EXPECT_FALSE(stato.battito_in_corso.load());
    EXPECT_FALSE(stato.collegamento_in_corso.load());
  }
}

TEST(App, LeCopieDellaManigliaCondividonoLoStesso) {
  test::AmbienteApp amb;
  Applicazione app = amb.crea_app();
  // The copy is const, yet the write through it below succeeds: constness covers the handle, not
  // the state it shares. A copy that cloned the state would leave the original's counter at 0
  // instead of 3.
  const Applicazione copia = app;
  *copia.app().battiti_falliti.blocca() = 3;
  EXPECT_EQ(*app.app().battiti_falliti.blocca(), 3u);
  // Addresses are compared, since both handles must reach the very same shell and system, not
  // equal ones.
  EXPECT_EQ(&copia.shell(), &amb.f.shell);
  EXPECT_EQ(&copia.sistema(), &amb.f.sistema);
}

// --- Setup step -------------------------------------------------------------------------

class Preparazione : public ::testing::Test {
 protected:
  // With its default argument the list holds just the program name, so a test that does not
  // mention "--collega" starts no linking run.
  std::expected<void, piattaforma::Errore> prepara(const Applicazione& app, FlagAvvio flag,
                                                   const Argomenti& argomenti = {"qoz-account"}) {
    return prepara_app(app, flag, argomenti);
  }
  test::AmbienteApp amb;
};

// Covers the four combinations of hidden start and token. Only hidden with a token keeps the
// window closed; a hidden start without a token shows it all the same. The tooltip follows the
// token alone.
TEST_F(Preparazione, FinestraSecondoAvvioNascostoEToken) {
  struct Caso {
    bool nascosto;
    bool token;
    bool visibile;
    const char* tooltip;
  };
  const Caso casi[] = {
      {false, false, true, "QOZ Account: da collegare"},
      {false, true, true, "QOZ Account: tutto a posto"},
      {true, false, true, "QOZ Account: da collegare"},
      {true, true, false, "QOZ Account: tutto a posto"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(::testing::Message() << "nascosto " << c.nascosto << ", token " << c.token);
    test::AmbienteApp a;
    // The token has to be stored before `prepara_app`, which takes both the window decision and
    // the tooltip from it.
    if (c.token) a.collega();
    Applicazione app = a.crea_app(c.nascosto);
    // The hidden choice goes in twice: `crea_app` passes it to the handle, where it sets the first
    // heartbeat delay, and the setup step receives it in the flags.
    ASSERT_TRUE(prepara_app(app, {false, c.nascosto}, Argomenti{"qoz-account"}));
    EXPECT_EQ(a.finestra_visibile(), c.visibile);
    // An assertion, because the next line dereferences the tray and must not run when there is
    // none.
    ASSERT_TRUE(a.f.shell.tray("qoz"));
    EXPECT_EQ(a.f.shell.tray("qoz")->tooltip, c.tooltip);
    // The monitor thread is running and sleeping on the clock.
    EXPECT_TRUE(a.f.orologio.attendi_dormienti(1));
  }
}

// The final call list alone cannot show how file work and shell calls interleave. The fault hooks
// of the fake system are therefore used as probes: each takes a snapshot at the moment of a file
// operation and returns no error, so the operation goes ahead.
TEST_F(Preparazione, PassiInOrdine) {
  Applicazione app = amb.crea_app();
  // Done before the hooks are installed, so that file access made while storing the token does not
  // end up in `letture`.
  amb.collega();
  std::filesystem::create_directories(amb.cartella_stato() / "aggiornamenti" / "vecchio");
  std::vector<std::string> al_momento_della_pulizia;
  amb.f.sistema.guasto_rimuovi = [&](const std::filesystem::path& p) {
    // The hook sees the path of each removal, so it filters by name and keeps the shell calls made
    // up to the moment the download folder goes.
    if (p.filename() == "aggiornamenti") al_momento_della_pulizia = modifiche(amb.f.shell);
    return std::optional<piattaforma::Errore>();
  };
  // Every file read, with how often start at log-on had been enabled and whether the tray
  // existed by then: start at log-on is reapplied first, before the tray is built.
  std::vector<std::string> letture;
  amb.f.sistema.guasto_leggi = [&](const std::filesystem::path& p) {
    // Example entries: "stato.json avvio 0" while no shell call has been made, and the same name
    // with "avvio 1 dopo crea_tray qoz" once start at log-on is enabled and the tray exists.
    const auto fatte = modifiche(amb.f.shell);
    letture.push_back(p.filename().string() + " avvio " +
                      std::to_string(amb.f.avvio_automatico.abilitazioni()) +
                      (fatte.empty() ? "" : " dopo " + fatte.front()));
    return std::optional<piattaforma::Errore>();
  };

  ASSERT_TRUE(prepara(app, {}));
  // At least two reads are needed, or the loop below would have nothing to check and would pass
  // without proving anything.
  ASSERT_GE(letture.size(), 2u);
  // Full equality also proves that the tray did not exist yet, because the entry would otherwise
  // end in " dopo crea_tray qoz".
  EXPECT_EQ(letture[0], "stato.json avvio 0");
  for (std::size_t i = 1; i < letture.size(); ++i) {
    EXPECT_NE(letture[i].find(" avvio 1"), std::string::npos) << letture[i];
  }

  EXPECT_THAT(modifiche(amb.f.shell),
              ElementsAre("crea_tray qoz", "imposta_icona_tray qoz", "imposta_tooltip_tray qoz",
                          "mostra_finestra principale", "ripristina_finestra principale",
                          "dai_fuoco_finestra principale"));
  // The download folder goes after the tray is set and before the window shows.
  EXPECT_THAT(al_momento_della_pulizia,
              ElementsAre("crea_tray qoz", "imposta_icona_tray qoz", "imposta_tooltip_tray qoz"));
  EXPECT_FALSE(std::filesystem::exists(amb.cartella_stato() / "aggiornamenti"));
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni(), 1);
}

// A missing stato.json counts as wanting start at log-on, as the default record says. QOZ_STATO
// overrides the file: even with a stored true nothing is enabled.
TEST_F(Preparazione, AvvioAutomaticoRiapplicatoSoloSenzaQozStatoESeRichiesto) {
  struct Caso {
    const char* nome;
    bool qoz_stato;
    std::optional<bool> avvio_automatico;  // nullopt: no stato.json
    int abilitazioni;
  };
  const Caso casi[] = {
      {"stato.json mancante", false, std::nullopt, 1},
      {"avvioAutomatico vero", false, true, 1},
      {"avvioAutomatico falso", false, false, 0},
      {"QOZ_STATO, stato.json mancante", true, std::nullopt, 0},
      {"QOZ_STATO, avvioAutomatico vero", true, true, 0},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    test::AmbienteApp a;
    // The variable points at the temporary folder, and is set before the record is written,
    // because saving looks up the state folder through it. In the other order the record would
    // land in a folder that the setup step does not read.
    if (c.qoz_stato) a.f.sistema.imposta_variabile("QOZ_STATO", a.cartella.percorso().string());
    if (c.avvio_automatico) {
      Stato s;
      s.avvioAutomatico = *c.avvio_automatico;
      a.scrivi_stato(s);
    }
    Applicazione app = a.crea_app();
    // The flags come from `leggi_flag` rather than from literals, so the variable reaches the
    // setup step the way it does in a real start.
    ASSERT_TRUE(prepara_app(app, leggi_flag(a.f.sistema, Argomenti{"qoz-account"}),
                            Argomenti{"qoz-account"}));
    EXPECT_EQ(a.f.avvio_automatico.abilitazioni(), c.abilitazioni);
    // A stored false means leaving the system entry alone, not removing it: the setup step makes
    // no disabling call in these rows.
    EXPECT_EQ(a.f.avvio_automatico.disabilitazioni(), 0);
  }
}

// A failed enabling is still counted as an attempt, but setup goes on and writes no stato.json.
// With the file still missing, the next start reads the default and tries again.
TEST_F(Preparazione, AbilitazioneFallitaIgnorataStatoNonToccato) {
  amb.f.avvio_automatico.imposta_guasti("Permission denied (os error 13)", std::nullopt);
  Applicazione app = amb.crea_app();
  ASSERT_TRUE(prepara(app, {}));
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni(), 1);
  EXPECT_FALSE(std::filesystem::exists(amb.cartella_stato() / "stato.json"));
  EXPECT_TRUE(amb.finestra_visibile());
}

// Linking starts when the flag matches exactly, no token is stored and no run is under way. Each
// of the last three rows breaks one of these conditions; "--Collega" fails on its capital letter.
TEST_F(Preparazione, CollegaSoloSenzaToken) {
  struct Caso {
    const char* nome;
    Argomenti argomenti;
    bool token;
    bool collegamento_in_corso;
    bool avviato;
  };
  const Caso casi[] = {
      {"--collega senza token", {"qoz-account", "--collega"}, false, false, true},
      {"--collega come nome del programma", {"--collega"}, false, false, true},
      {"--collega con token", {"qoz-account", "--collega"}, true, false, false},
      {"senza --collega", {"qoz-account", "--Collega"}, false, false, false},
      {"collegamento già in corso", {"qoz-account", "--collega"}, false, true, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    test::AmbienteApp a;
    if (c.token) a.collega();
    Applicazione app = a.crea_app();
    // Set before the setup step to imitate a run already under way. The step must notice it and
    // not start a second thread.
    app.app().collegamento_in_corso = c.collegamento_in_corso;
    ASSERT_TRUE(prepara_app(app, {}, c.argomenti));
    // The linking run itself may already be over (it has no server here): its thread tells.
    EXPECT_EQ(std::ranges::count(a.f.thread.nomi(), "qoz-collega"), c.avviato ? 1 : 0);
    EXPECT_TRUE(a.finestra_visibile());
  }
}

// The tray is the first thing that setup builds in the shell, and its failure ends the step. The
// checks at the end go through what would have followed: cleanup, window, linking and monitor.
TEST_F(Preparazione, TrayNonCostruitoFermaIlPasso) {
  struct Caso {
    const char* nome;
    std::optional<std::string> guasto;
    bool immagine_valida;
  };
  const Caso casi[] = {
      {"la shell rifiuta il tray", "nessuna area di notifica", true},
      {"immagine non decodificabile", std::nullopt, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    test::AmbienteApp a;
    a.f.shell.guasto_crea_tray = c.guasto;
    // Makes the fake shell treat every image as unreadable. The tray call then fails without an
    // injected message, which is why the text is compared only in the other row.
    if (!c.immagine_valida) a.f.shell.png_decodificabile = [](std::string_view) { return false; };
    std::filesystem::create_directories(a.cartella_stato() / "aggiornamenti");
    Applicazione app = a.crea_app();

    // The flag is passed although the step must fail, so that the later check on
    // `collegamento_in_corso` has something to rule out.
    const auto esito = prepara_app(app, {}, Argomenti{"qoz-account", "--collega"});

    ASSERT_FALSE(esito);
    if (c.guasto) {
      EXPECT_EQ(esito.error(), *c.guasto);
    }
    // The refused call is logged too. No icon or tooltip call may follow it.
    EXPECT_THAT(modifiche(a.f.shell), ElementsAre("crea_tray qoz"));
    EXPECT_FALSE(a.finestra_visibile());
    EXPECT_TRUE(std::filesystem::exists(a.cartella_stato() / "aggiornamenti"));
    EXPECT_FALSE(app.app().collegamento_in_corso.load());
    // Nobody sleeps on the clock, so no monitor is waiting for its next round.
    EXPECT_EQ(a.f.orologio.dormienti(), 0u);
  }
}

// --- Window -----------------------------------------------------------------------------

TEST(Finestra, MostraRipristinaEDaIlFuoco) {
  test::AmbienteApp amb;
  Applicazione app = amb.crea_app();
  // `crea_app` adds the window hidden. Minimising it as well gives showing, restoring and focusing
  // something to change each.
  amb.f.shell.minimizza(FINESTRA_PRINCIPALE);
  mostra_finestra(app);
  const auto f = amb.f.shell.finestra(FINESTRA_PRINCIPALE);
  EXPECT_TRUE(f->visibile);
  EXPECT_FALSE(f->minimizzata);
  EXPECT_TRUE(f->a_fuoco);
}

TEST(Finestra, SenzaFinestraNienteDaFare) {
  test::AmbienteApp amb;
  // Built by hand because `crea_app` would add the main window. With no window the function must
  // stop after asking for it, so the call log holds that single query.
  Applicazione app = Applicazione::crea(amb.porte(), amb.f.avvio_automatico, false);
  app.lega_shell(amb.f.shell);
  mostra_finestra(app);
  EXPECT_THAT(amb.f.shell.chiamate(), ElementsAre("finestra_esiste principale"));
}

TEST(Finestra, LaChiusuraNascondeGliAltriEventiNo) {
  finti::ShellFinta shell;
  shell.aggiungi_finestra("principale", {true, false, true});
  // The return value tells whether the close is refused. Other events return false and leave the
  // window as it is.
  EXPECT_FALSE(su_evento_finestra(shell, "principale", EventoFinestra::altro));
  EXPECT_TRUE(shell.finestra("principale")->visibile);
  EXPECT_TRUE(su_evento_finestra(shell, "principale", EventoFinestra::richiesta_chiusura));
  EXPECT_FALSE(shell.finestra("principale")->visibile);
  // Refused even when hiding fails.
  EXPECT_TRUE(su_evento_finestra(shell, "altra", EventoFinestra::richiesta_chiusura));
}

// --- Second start -----------------------------------------------------------------------

TEST(SecondaIstanza, MostraLaFinestraECollegaSeChiesto) {
  struct Caso {
    const char* nome;
    Argomenti argomenti;
    bool token;
    bool collegamento_in_corso;
    bool avviato;
  };
  const Caso casi[] = {
      {"senza argomenti", {"qoz-account"}, false, false, false},
      {"--nascosto mostra comunque", {"qoz-account", "--nascosto"}, true, false, false},
      {"--collega senza token", {"qoz-account", "--nascosto", "--collega"}, false, false, true},
      {"--collega con token", {"qoz-account", "--collega"}, true, false, false},
      {"--collega con collegamento in corso", {"qoz-account", "--collega"}, false, true, false},
      {"--collega= non conta", {"qoz-account", "--collega=si"}, false, false, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    test::AmbienteApp a;
    if (c.token) a.collega();
    Applicazione app = a.crea_app();
    *app.app().errore_collegamento.blocca() = Problema::server;
    app.app().collegamento_in_corso = c.collegamento_in_corso;
    su_seconda_istanza(app, c.argomenti, "/altrove");
    EXPECT_TRUE(a.finestra_visibile());
    // The stored `Problema::server` serves as a marker: starting a linking run clears the old
    // error, so its absence tells that a run began. Where nothing starts, the error must still be
    // there.
    EXPECT_EQ(!app.app().errore_collegamento.blocca()->has_value(), c.avviato);
  }
}

// --- Start-up ---------------------------------------------------------------------------

class Avvio : public ::testing::Test {
 protected:
  Avvio() {
    d.porte = amb.porte();
    // The names passed in are recorded, and the fake is returned by reference, so `amb` must live
    // as long as `d` does. Both are members of the fixture.
    d.crea_avvio_automatico = [this](std::string_view identificatore,
                                     std::string_view nome) -> piattaforma::AvvioAutomatico& {
      nomi_avvio_automatico.emplace_back(std::string(identificatore) + " " + std::string(nome));
      return amb.f.avvio_automatico;
    };
    d.fabbrica_shell = &amb.f.fabbrica;
    // Runs the work at once on the calling thread and notes the requested stack size, so whatever
    // the work produces is there when the call returns.
    d.esegui_con_pila = [this](std::size_t pila, std::function<void()> lavoro) {
      pile.push_back(pila);
      lavoro();
      return std::expected<void, Errore>();
    };
    d.errori = &errori;
  }

  // Runs start-up to the event loop; gives the exit code when it ends before.
  std::optional<int> avvia(const Argomenti& argomenti) {
    try {
      // The fake event loop ends by throwing, since a real one would not come back to the test.
      // `nullopt` therefore means that start-up got as far as the loop, and a number means that it
      // gave up or handed over earlier.
      return avvio(d, argomenti);
    } catch (const finti::EsecuzioneFinta&) {
      return std::nullopt;
    }
  }

  test::AmbienteApp amb;
  Dipendenze d;
  std::ostringstream errori;
  std::vector<std::size_t> pile;
  std::vector<std::string> nomi_avvio_automatico;
};

TEST_F(Avvio, CostruisceEdEseguePreparazione) {
  const Argomenti argomenti{"/usr/bin/qoz-account", "--collega"};
  EXPECT_EQ(avvia(argomenti), std::nullopt);

  // One entry of 8388608 bytes: the big stack is asked for once.
  EXPECT_THAT(pile, ElementsAre(8u * 1024 * 1024));
  EXPECT_EQ(amb.f.fabbrica.costruzioni, 1);
  // The list arrives whole, with the program path still in first place.
  EXPECT_EQ(amb.f.fabbrica.argomenti, argomenti);
  ASSERT_TRUE(amb.f.fabbrica.contesto);
  EXPECT_EQ(amb.f.fabbrica.contesto->finestre.at(0).etichetta, "principale");
  const auto& imp = *amb.f.fabbrica.impostazioni;
  EXPECT_TRUE(imp.istanza_singola);
  EXPECT_TRUE(imp.su_seconda_istanza);
  // One context, on the big stack, names the start-at-log-on entry too.
  EXPECT_THAT(nomi_avvio_automatico,
              ElementsAre(amb.f.fabbrica.contesto->identificatore + " QOZ Account"));
  EXPECT_EQ(imp.cartella_dati_web, (cartella_stato(amb.f.sistema) / "web").string());
  // Two levels: the outer one tells whether the setup step ran at all, the inner one whether it
  // succeeded.
  ASSERT_TRUE(amb.f.fabbrica.esito_preparazione);
  EXPECT_TRUE(*amb.f.fabbrica.esito_preparazione);
  EXPECT_TRUE(amb.finestra_visibile());
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni(), 1);
  EXPECT_THAT(errori.str(), IsEmpty());
}

TEST_F(Avvio, GestoriInstallati) {
  ASSERT_EQ(avvia({"qoz-account", "--nascosto"}), std::nullopt);
  // The handlers are called after `avvio` has been left by the exception. Whatever they capture
  // must therefore outlive its stack frame, which a copy of the handle does and a reference to a
  // local would not.
  auto& imp = *amb.f.fabbrica.impostazioni;
  auto& shell = amb.f.shell;
  EXPECT_TRUE(amb.finestra_visibile());  // a hidden start without a token shows the window

  // Second start: shows the window.
  shell.nascondi_finestra("principale");
  imp.su_seconda_istanza(shell, {"qoz-account", "--nascosto"}, "/");
  EXPECT_TRUE(amb.finestra_visibile());

  // Close request: refused, window hidden.
  EXPECT_TRUE(imp.su_evento_finestra(shell, "principale", EventoFinestra::richiesta_chiusura));
  EXPECT_FALSE(amb.finestra_visibile());

  // Commands reach the dispatcher.
  struct Risposta final : piattaforma::RispostaComando {
    std::vector<nlohmann::json> risolte, rifiutate;
    void risolvi(nlohmann::json v) override { risolte.push_back(std::move(v)); }
    void rifiuta(nlohmann::json v) override { rifiutate.push_back(std::move(v)); }
  };
  // Shared, because the command receives the reply object while the test keeps its own hold on it
  // to read the answer.
  auto risposta = std::make_shared<Risposta>();
  EXPECT_TRUE(imp.gestore_comandi(shell, {"info", nlohmann::json::object(), risposta}));
  EXPECT_THAT(risposta->risolte,
              ElementsAre(nlohmann::json(
                  "QOZ Account 0.3.1\nL'account unico per i programmi di Corvanta.")));
  auto altra = std::make_shared<Risposta>();
  // Command names are case-sensitive. An unknown one returns false and must leave the reply
  // untouched, neither resolved nor rejected.
  EXPECT_FALSE(imp.gestore_comandi(shell, {"Info", nlohmann::json::object(), altra}));
  EXPECT_TRUE(altra->risolte.empty() && altra->rifiutate.empty());
}

TEST_F(Avvio, AvvioNascostoSuPcCollegatoLasciaLaFinestraNascosta) {
  amb.collega();
  ASSERT_EQ(avvia({"qoz-account", "--nascosto"}), std::nullopt);
  EXPECT_FALSE(amb.finestra_visibile());
  EXPECT_EQ(amb.f.shell.tray("qoz")->tooltip, "QOZ Account: tutto a posto");
}

// Handing over is a success, hence exit code 0. The arguments go to the running copy, and this one
// runs no setup step and shows no tray.
TEST_F(Avvio, ConsegnaAllaCopiaInEsecuzioneEFinisceConZero) {
  amb.f.fabbrica.altra_copia = true;
  EXPECT_EQ(avvia({"qoz-account", "--collega"}), 0);
  EXPECT_THAT(amb.f.fabbrica.consegnati, ElementsAre(Argomenti{"qoz-account", "--collega"}));
  EXPECT_FALSE(amb.f.fabbrica.esito_preparazione);
  EXPECT_FALSE(amb.f.shell.tray("qoz"));
  EXPECT_THAT(errori.str(), IsEmpty());
}

// Another copy is present here too, yet start-up goes on as an independent one, with no
// second-start handler installed. The empty value behaves like a path.
TEST_F(Avvio, ConQozStatoNessunaIstanzaSingola) {
  for (const std::string valore : {"", "/tmp/qoz-stato-di-prova"}) {
    SCOPED_TRACE(valore);
    test::AmbienteApp a;
    a.f.sistema.imposta_variabile("QOZ_STATO", valore);
    a.f.fabbrica.altra_copia = true;
    a.f.fabbrica.esegui_preparazione = false;  // the state folder is not a temporary one here
    // The dependencies are pointed at this round's environment, which ends with the round; each
    // round must set them again before calling `avvia`.
    d.porte = a.porte();
    d.crea_avvio_automatico = [&a](std::string_view,
                                   std::string_view) -> piattaforma::AvvioAutomatico& {
      return a.f.avvio_automatico;
    };
    d.fabbrica_shell = &a.f.fabbrica;
    EXPECT_EQ(avvia({"qoz-account"}), std::nullopt);  // runs as a copy of its own
    EXPECT_THAT(a.f.fabbrica.consegnati, IsEmpty());
    EXPECT_FALSE(a.f.fabbrica.impostazioni->istanza_singola);
    EXPECT_FALSE(a.f.fabbrica.impostazioni->su_seconda_istanza);
  }
}

TEST_F(Avvio, QozStatoNonRiapplicaAvvioAutomatico) {
  // A temporary folder, so unlike the test above the setup step can really run.
  amb.f.sistema.imposta_variabile("QOZ_STATO", amb.cartella.percorso().string());
  ASSERT_EQ(avvia({"qoz-account"}), std::nullopt);
  EXPECT_EQ(amb.f.avvio_automatico.abilitazioni(), 0);
  EXPECT_TRUE(amb.finestra_visibile());
}

// Exit code 101 covers three failures: the thread cannot be created, the work ends badly, or the
// call reports success without having run the work. The last shows that success alone is not
// trusted: the context must exist.
TEST_F(Avvio, ContestoNonCreatoFinisceCon101) {
  struct Caso {
    const char* nome;
    EseguiConPila esegui;
  };
  const Caso casi[] = {
      {"thread non creato",
       [](std::size_t, std::function<void()>) {
         return std::expected<void, Errore>(std::unexpect, "Resource temporarily unavailable");
       }},
      {"lavoro finito in modo anomalo",
       [](std::size_t, std::function<void()>) {
         return std::expected<void, Errore>(std::unexpect, "terminato in modo anomalo");
       }},
      {"nessun risultato",
       [](std::size_t, std::function<void()>) { return std::expected<void, Errore>(); }},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // The error stream is shared by the rows. Without clearing it the second row would count two
    // line ends instead of one.
    errori.str("");
    d.esegui_con_pila = c.esegui;
    // Compared with the count after the run, to show that the shell was not constructed without a
    // context.
    const int costruzioni = amb.f.fabbrica.costruzioni;
    EXPECT_EQ(avvia({"qoz-account"}), 101);
    EXPECT_EQ(amb.f.fabbrica.costruzioni, costruzioni);
    const std::string testo = errori.str();
    EXPECT_EQ(std::count(testo.begin(), testo.end(), '\n'), 1);
    EXPECT_TRUE(testo.ends_with("\n"));
    EXPECT_THAT(testo, ::testing::HasSubstr("QOZ Account"));
  }
  EXPECT_FALSE(amb.f.shell.tray("qoz"));
}

TEST_F(Avvio, ApplicazioneNonCostruitaFinisceCon101) {
  amb.f.fabbrica.guasto = "nessun display";
  EXPECT_EQ(avvia({"qoz-account"}), 101);
  // The message is a fixed prefix, the reason given by the factory and one line end.
  EXPECT_EQ(errori.str(), "avvio di QOZ Account: nessun display\n");
  EXPECT_FALSE(amb.f.fabbrica.esito_preparazione);
  EXPECT_FALSE(amb.f.shell.tray("qoz"));
}

// --- Stubs of the later modules ------------------------------------------------------------

TEST(Monitor, PausaSecondoQozStato) {
  finti::SistemaFinto sistema;
  EXPECT_EQ(pausa_monitor(sistema), 30s);
  sistema.imposta_variabile("QOZ_STATO", "");
  EXPECT_EQ(pausa_monitor(sistema), 2s);
}

TEST(Monitor, DormeLaPausaSullOrologio) {
  test::AmbienteApp amb;
  // Selects the 2-second pause that the last check expects; without the variable it would be 30
  // seconds.
  amb.f.sistema.imposta_variabile("QOZ_STATO", amb.cartella.percorso().string());
  Applicazione app = amb.crea_app();
  // Detached because the monitor loop does not end. The lambda holds its own copy of the handle,
  // so the thread does not depend on this test's local one.
  std::thread([app] { ciclo_monitor(app); }).detach();
  // The thread must be asleep before the clock is read and moved. Advancing earlier could find no
  // sleeper to wake.
  ASSERT_TRUE(amb.f.orologio.attendi_dormienti(1));
  const auto inizio = amb.f.orologio.adesso();
  // Moves the fake clock straight to the next deadline, so the test checks a 2-second pause
  // without waiting for it.
  ASSERT_TRUE(amb.f.orologio.avanza_al_prossimo_risveglio());
  EXPECT_EQ(amb.f.orologio.adesso() - inizio, 2s);
}

TEST(PuliziaAggiornamenti, RimuoveLaCartellaEIgnoraGliErrori) {
  test::AmbienteApp amb;
  const auto cartella = amb.cartella_stato() / "aggiornamenti";
  std::filesystem::create_directories(cartella / "sotto");
  // A file in a subfolder, because removing only an empty folder, or one level, would not be
  // enough.
  ASSERT_TRUE(amb.f.sistema.scrivi_file(cartella / "sotto" / "setup.exe", "MZ"));
  pulisci_aggiornamenti(amb.f.sistema);
  EXPECT_FALSE(std::filesystem::exists(cartella));
  EXPECT_TRUE(std::filesystem::exists(amb.cartella_stato()));
  pulisci_aggiornamenti(amb.f.sistema);  // nothing there: nothing happens

  std::filesystem::create_directories(cartella);
  // Now the removal is refused. The function reports nothing and the folder stays.
  amb.f.sistema.guasto_rimuovi = [](const std::filesystem::path&) {
    return std::optional<piattaforma::Errore>("Permission denied (os error 13)");
  };
  pulisci_aggiornamenti(amb.f.sistema);
  EXPECT_TRUE(std::filesystem::exists(cartella));
}

}  // namespace
}  // namespace qoz
