/*
 * Checks the tray icon at three levels: the choice of text and image from the token and saved
 * state, the refresh that reads the files and passes the result to the shell, and the clicks and
 * menu entries that show the window or end the program. The fake shell records what it is told and
 * lets tests send events back. Tests that refresh a visible icon or send events call
 * costruisci_tray first, since without a tray a refresh stops at once.
 */
#include "agente/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "agente/incorporati.h"
#include "ambiente_app.h"

namespace qoz {
namespace {

using finti::TrayFinto;
using piattaforma::EventoTray;
using ::testing::ElementsAre;

// Shared by the riga_tray table and the refresh tests, so both levels are held to the same
// wording.
constexpr std::string_view DA_COLLEGARE = "QOZ Account: da collegare";
constexpr std::string_view DA_RIFARE = "QOZ Account: accesso da rifare";
constexpr std::string_view A_POSTO = "QOZ Account: tutto a posto";
constexpr std::string_view NESSUN_CONTATTO = "QOZ Account: nessun contatto da giorni";

// The first condition that holds wins. A missing token hides any problem; then an account problem
// shows whether or not avvisato is set; a connection or server problem shows only with avvisato.
// So a token with a server problem and avvisato false still gives A_POSTO.
TEST(RigaTray, PrimaRigaCheVale) {
  struct Caso {
    bool token;
    std::optional<Problema> problema;
    bool avvisato;
    RigaTray attesa;
  };
  const Caso casi[] = {
      {false, std::nullopt, false, {DA_COLLEGARE, IconaTray::avviso}},
      {false, Problema::account, true, {DA_COLLEGARE, IconaTray::avviso}},
      {false, Problema::connessione, true, {DA_COLLEGARE, IconaTray::avviso}},
      {true, Problema::account, false, {DA_RIFARE, IconaTray::avviso}},
      {true, Problema::account, true, {DA_RIFARE, IconaTray::avviso}},
      {true, std::nullopt, false, {A_POSTO, IconaTray::normale}},
      {true, std::nullopt, true, {A_POSTO, IconaTray::normale}},
      {true, Problema::connessione, false, {A_POSTO, IconaTray::normale}},
      {true, Problema::server, false, {A_POSTO, IconaTray::normale}},
      {true, Problema::connessione, true, {NESSUN_CONTATTO, IconaTray::avviso}},
      {true, Problema::server, true, {NESSUN_CONTATTO, IconaTray::avviso}},
  };
  for (const Caso& c : casi) {
    Stato s;
    s.problema = c.problema;
    s.avvisato = c.avvisato;
    EXPECT_EQ(riga_tray(c.token, s), c.attesa)
        << "token " << c.token << ", problema "
        << (c.problema ? nome_problema(*c.problema) : "nessuno") << ", avvisato " << c.avvisato;
  }
}

// Looks at the definition alone, without building a tray. The ids "apri" and "esci" are the
// strings the menu handler later receives, so they must agree with it.
TEST(DefinizioneTray, MenuImmagineETooltip) {
  test::AmbienteApp amb;
  const auto d = definizione_tray(amb.crea_app());
  EXPECT_EQ(d.id, "qoz");
  // Stops here on a wrong size, because the lines below index the menu. A wrong kind of entry
  // makes std::get throw, which also fails the test.
  ASSERT_EQ(d.menu.size(), 3u);
  const auto& apri = std::get<piattaforma::VoceMenu>(d.menu[0]);
  EXPECT_EQ(apri.id, "apri");
  EXPECT_EQ(apri.testo, "Apri QOZ Account");
  EXPECT_TRUE(apri.abilitata);
  EXPECT_FALSE(apri.scorciatoia);
  EXPECT_TRUE(std::holds_alternative<piattaforma::SeparatoreMenu>(d.menu[1]));
  const auto& esci = std::get<piattaforma::VoceMenu>(d.menu[2]);
  EXPECT_EQ(esci.id, "esci");
  EXPECT_EQ(esci.testo, "Esci");
  EXPECT_TRUE(esci.abilitata);
  EXPECT_FALSE(esci.scorciatoia);
  // The icon starts with the normal image and a neutral tooltip; the row that fits the saved state
  // appears with the first aggiorna_tray.
  EXPECT_EQ(d.icona_png, incorporati::icona_tray());
  EXPECT_EQ(d.tooltip, "QOZ Account");
  // The left button must not open the menu, as its release is what shows the window.
  EXPECT_FALSE(d.menu_con_clic_sinistro);
  EXPECT_TRUE(d.su_menu);
  EXPECT_TRUE(d.su_evento);
}

// The hex escape ends at the P, which is not a hex digit, so the literal is the four bytes that
// open a PNG file.
TEST(IconeTray, PngDiverseEIncorporate) {
  EXPECT_TRUE(png_icona(IconaTray::normale).starts_with("\x89PNG"));
  EXPECT_TRUE(png_icona(IconaTray::avviso).starts_with("\x89PNG"));
  EXPECT_NE(png_icona(IconaTray::normale), png_icona(IconaTray::avviso));
}

// Creates the application but not the tray, so that one test can refresh without it; the others
// call costruisci() first.
class AggiornaTray : public ::testing::Test {
 protected:
  AggiornaTray() : app(amb.crea_app()) {}
  // ASSERT_TRUE needs a function returning void, and a failure leaves this helper, not the calling
  // test.
  void costruisci() { ASSERT_TRUE(costruisci_tray(app)); }
  // Returns a copy of the tray as it is now, so it must be called again after each refresh. The
  // tray must exist, since the result is dereferenced.
  TrayFinto tray() { return *amb.f.shell.tray("qoz"); }

  test::AmbienteApp amb;
  Applicazione app;
};

// Asking the shell whether the tray exists has to come before any file is read: the counter stays
// at zero and the shell sees that single call.
TEST_F(AggiornaTray, SenzaTrayNonLeggeNulla) {
  int letture = 0;
  // The hook is used as a counter; the empty optional it returns lets the read go ahead without an
  // error.
  amb.f.sistema.guasto_leggi = [&](const std::filesystem::path&) {
    ++letture;
    return std::optional<piattaforma::Errore>();
  };
  aggiorna_tray(app);
  EXPECT_EQ(letture, 0);
  EXPECT_THAT(amb.f.shell.chiamate(), ElementsAre("tray_esiste qoz"));
}

// Walks one tray through successive changes on disk, with no notice to the application other than
// aggiorna_tray.
TEST_F(AggiornaTray, RigaLettaOgniVoltaDaiFile) {
  costruisci();
  EXPECT_EQ(tray().tooltip, "QOZ Account");
  EXPECT_EQ(tray().icona_png, incorporati::icona_tray());

  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, DA_COLLEGARE);
  EXPECT_EQ(tray().icona_png, incorporati::icona_tray_avviso());

  amb.collega();
  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, A_POSTO);
  EXPECT_EQ(tray().icona_png, incorporati::icona_tray());

  // avvisato is still false here: an account problem does not wait for it.
  Stato s;
  s.problema = Problema::account;
  amb.scrivi_stato(s);
  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, DA_RIFARE);

  // A connection problem would leave the tooltip at A_POSTO without avvisato, so both are set.
  s.problema = Problema::connessione;
  s.avvisato = true;
  amb.scrivi_stato(s);
  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, NESSUN_CONTATTO);
  EXPECT_EQ(tray().icona_png, incorporati::icona_tray_avviso());

  // The saved problem is still there, but the missing token takes precedence.
  rimuovi_token(amb.f.sistema);
  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, DA_COLLEGARE);
}

TEST_F(AggiornaTray, FileIllegibiliValgonoComeIPredefiniti) {
  costruisci();
  amb.collega();
  // A malformed stato.json reads as the defaults: no problem.
  ASSERT_TRUE(amb.f.sistema.scrivi_file(amb.cartella_stato() / "stato.json",
                                        R"({"problema": "account", )"));
  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, A_POSTO);

  // A token.dat that does not unprotect counts as no token.
  Stato s;
  // With a readable token this state would give DA_RIFARE, so DA_COLLEGARE below can only come
  // from the token being counted as missing.
  s.problema = Problema::account;
  amb.scrivi_stato(s);
  ASSERT_TRUE(amb.f.sistema.scrivi_file(amb.cartella_stato() / "token.dat", "rovinato"));
  aggiorna_tray(app);
  EXPECT_EQ(tray().tooltip, DA_COLLEGARE);
}

// Text and image are applied separately: when the shell cannot decode the warning image, the old
// one stays and the tooltip still changes.
TEST_F(AggiornaTray, ImmagineNonDecodificataLasciaLaPrecedente) {
  costruisci();
  const std::string avviso(incorporati::icona_tray_avviso());
  amb.f.shell.png_decodificabile = [avviso](std::string_view png) { return png != avviso; };
  aggiorna_tray(app);
  EXPECT_EQ(tray().icona_png, incorporati::icona_tray());
  EXPECT_EQ(tray().tooltip, DA_COLLEGARE);
}

// Only a single click, left button, on release shows the window; changing any one of the three is
// enough to be ignored.
TEST(ClicTray, SoloIlRilascioDelSinistro) {
  using T = EventoTray::Tipo;
  using P = EventoTray::Pulsante;
  using S = EventoTray::StatoPulsante;
  struct Caso {
    EventoTray evento;
    bool mostra;
  };
  const Caso casi[] = {
      {{T::clic, P::sinistro, S::rilasciato}, true},
      {{T::clic, P::sinistro, S::premuto}, false},
      {{T::clic, P::destro, S::rilasciato}, false},
      {{T::clic, P::destro, S::premuto}, false},
      {{T::clic, P::centrale, S::rilasciato}, false},
      {{T::doppio_clic, P::sinistro, S::rilasciato}, false},
      {{T::doppio_clic, P::sinistro, S::premuto}, false},
      {{T::entrata, P::sinistro, S::rilasciato}, false},
      {{T::movimento, P::sinistro, S::rilasciato}, false},
      {{T::uscita, P::sinistro, S::rilasciato}, false},
  };
  // Each case gets its own environment, so a window shown by one cannot make the next pass. The
  // index labels failures.
  for (std::size_t i = 0; i < std::size(casi); ++i) {
    test::AmbienteApp amb;
    Applicazione app = amb.crea_app();
    ASSERT_TRUE(costruisci_tray(app));
    // Starting minimised makes the accepted click prove three things: the window is visible,
    // restored and focused.
    amb.f.shell.minimizza("principale");
    amb.f.shell.evento_tray("qoz", casi[i].evento);
    const auto f = *amb.f.shell.finestra("principale");
    EXPECT_EQ(f.visibile, casi[i].mostra) << "caso " << i;
    EXPECT_EQ(!f.minimizzata && f.a_fuoco, casi[i].mostra) << "caso " << i;
  }
}

TEST(ClicTray, DoppioClicSinistroMostraConIRilasci) {
  // A double click arrives as two releases of the left button and the double-click event.
  using T = EventoTray::Tipo;
  using P = EventoTray::Pulsante;
  using S = EventoTray::StatoPulsante;
  test::AmbienteApp amb;
  Applicazione app = amb.crea_app();
  ASSERT_TRUE(costruisci_tray(app));
  for (const EventoTray& e : {EventoTray{T::clic, P::sinistro, S::premuto},
                              EventoTray{T::clic, P::sinistro, S::rilasciato},
                              EventoTray{T::clic, P::sinistro, S::premuto},
                              EventoTray{T::doppio_clic, P::sinistro, S::premuto},
                              EventoTray{T::clic, P::sinistro, S::rilasciato}}) {
    amb.f.shell.evento_tray("qoz", e);
  }
  // Checked after the whole sequence, so the second release must not hide what the first one
  // showed.
  EXPECT_TRUE(amb.finestra_visibile());
}

// Ids are matched exactly, so "Apri" and the empty id do nothing. In the fake shell an exit
// arrives as an exception carrying the code, which is how "esci" yields 0 while the other entries
// leave uscita empty.
TEST(MenuTray, ApriEsciEAltreVoci) {
  struct Caso {
    std::string voce;
    bool mostra;
    std::optional<int> uscita;
  };
  const Caso casi[] = {
      {"apri", true, std::nullopt},   {"esci", false, 0},
      {"Apri", false, std::nullopt},  {"", false, std::nullopt},
      {"altro", false, std::nullopt},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.voce);
    test::AmbienteApp amb;
    Applicazione app = amb.crea_app();
    ASSERT_TRUE(costruisci_tray(app));
    std::optional<int> uscita;
    try {
      amb.f.shell.menu_tray("qoz", c.voce);
    } catch (const finti::UscitaFinta& u) {
      uscita = u.codice;
    }
    EXPECT_EQ(uscita, c.uscita);
    EXPECT_EQ(amb.finestra_visibile(), c.mostra);
  }
}

}  // namespace
}  // namespace qoz
