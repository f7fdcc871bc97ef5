// The tray icon of the real GTK shell (an XEmbed status icon) and its button events.
#include "shell/gtk/tray_gtk.h"

#include <gmock/gmock.h>

#include "banco_shell.h"

namespace qoz::prove {
namespace {

using piattaforma::EventoTray;
using shell::gtk::apre_menu;
using shell::gtk::evento_tray;

// Checks the translation of GDK events: a double click counts as pressed, while a triple click,
// button 8 and a pointer entering give no event.
TEST(EventiTray, EventiDeiPulsanti) {
  using T = EventoTray::Tipo;
  using P = EventoTray::Pulsante;
  using S = EventoTray::StatoPulsante;
  struct Caso {
    GdkEventType tipo;
    guint pulsante;
    // Empty when the GDK event is to be ignored.
    std::optional<std::tuple<T, P, S>> atteso;
  };
  const Caso casi[] = {
      {GDK_BUTTON_PRESS, 1, std::tuple{T::clic, P::sinistro, S::premuto}},
      {GDK_BUTTON_RELEASE, 1, std::tuple{T::clic, P::sinistro, S::rilasciato}},
      {GDK_2BUTTON_PRESS, 1, std::tuple{T::doppio_clic, P::sinistro, S::premuto}},
      {GDK_BUTTON_RELEASE, 3, std::tuple{T::clic, P::destro, S::rilasciato}},
      {GDK_BUTTON_PRESS, 2, std::tuple{T::clic, P::centrale, S::premuto}},
      {GDK_3BUTTON_PRESS, 1, std::nullopt},
      {GDK_BUTTON_RELEASE, 8, std::nullopt},
      {GDK_ENTER_NOTIFY, 1, std::nullopt},
  };
  for (const Caso& c : casi) {
    auto e = evento_tray(c.tipo, c.pulsante);
    // An assertion rather than an expectation, because the next step dereferences c.atteso
    // whenever an event came back.
    ASSERT_EQ(e.has_value(), c.atteso.has_value()) << c.tipo << " " << c.pulsante;
    if (e) {
      EXPECT_EQ(std::tuple(e->tipo, e->pulsante, e->stato), *c.atteso);
    }
  }
}

// A right release opens the menu in either case, a left release only when the flag is true, a
// middle release not even then. Presses and double clicks of the right button do not open it, so
// one click cannot open it twice.
TEST(EventiTray, QualeRilascioApreIlMenu) {
  auto rilascio = [](EventoTray::Pulsante p) {
    return EventoTray{EventoTray::Tipo::clic, p, EventoTray::StatoPulsante::rilasciato};
  };
  const EventoTray destro = rilascio(EventoTray::Pulsante::destro);
  const EventoTray sinistro = rilascio(EventoTray::Pulsante::sinistro);
  EXPECT_TRUE(apre_menu(destro, false));
  EXPECT_FALSE(apre_menu(sinistro, false));
  EXPECT_TRUE(apre_menu(sinistro, true));
  EXPECT_FALSE(apre_menu(rilascio(EventoTray::Pulsante::centrale), true));
  EXPECT_FALSE(apre_menu(
      {EventoTray::Tipo::clic, EventoTray::Pulsante::destro, EventoTray::StatoPulsante::premuto},
      false));
  EXPECT_FALSE(apre_menu({EventoTray::Tipo::doppio_clic, EventoTray::Pulsante::destro,
                          EventoTray::StatoPulsante::premuto},
                         false));
}

// Fixture that creates the tray through the shell, then looks at the GTK widgets behind it through
// app_. The callbacks of the definition record into voci_ and eventi_, which the tests compare
// with what they triggered.
class Tray : public BancoShell {
 protected:
  Tray() { file_.aggiungi("/index.html", "text/html", "<p>prova</p>"); }

  // Built afresh on each call, so a test can spoil one field and start again from a good
  // definition. The last entry is disabled and has a shortcut.
  piattaforma::DefinizioneTray definizione() {
    piattaforma::DefinizioneTray d;
    d.id = "qoz";
    d.icona_png = png_piccolo();
    d.tooltip = "QOZ Account";
    d.menu = {piattaforma::VoceMenu{"apri", "Apri QOZ Account", true, std::nullopt},
              piattaforma::SeparatoreMenu{},
              piattaforma::VoceMenu{"esci", "Esci", false, "<Control>q"}};
    d.su_menu = [this](std::string_view id) { voci_.emplace_back(id); };
    d.su_evento = [this](const EventoTray& e) { eventi_.push_back(e); };
    return d;
  }

  // Emits the signal on the icon directly, so no real pointer is needed. A double click travels
  // through button-press-event too, told apart by the event type alone.
  void pulsante(GdkEventType tipo, guint numero) {
    GdkEvent* e = gdk_event_new(tipo);
    e->button.button = numero;
    e->button.time = GDK_CURRENT_TIME;
    // The signal returns a boolean, so the emission needs a place to store it even though the
    // tests do not look at it.
    gboolean gestito = FALSE;
    g_signal_emit_by_name(
        app_->icona_tray("qoz"),
        tipo == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event", &e->button,
        &gestito);
    gdk_event_free(e);
  }

  std::vector<std::string> voci_;
  std::vector<EventoTray> eventi_;
};

// The returned pixbuf still belongs to the icon, so callers must not unref it.
GdkPixbuf* immagine_tray(GtkStatusIcon* icona) {
  // GtkStatusIcon is deprecated in GTK 3; the pair of macros silences the warning for this call
  // alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_pixbuf(icona);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The tooltip's text; GTK hands over a copy that the caller frees.
std::string tooltip_tray(GtkStatusIcon* icona) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* testo = gtk_status_icon_get_tooltip_text(icona);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string copia = testo != nullptr ? testo : "";
  // Freed after the copy is made; g_free accepts the null of an icon with no tooltip.
  g_free(testo);
  return copia;
}

TEST_F(Tray, CreazioneImmagineEDescrizione) {
  costruisci();
  ASSERT_TRUE(shell().crea_tray(definizione()).has_value());
  EXPECT_TRUE(shell().tray_esiste("qoz"));
  EXPECT_FALSE(shell().tray_esiste("altro"));
  EXPECT_FALSE(shell().crea_tray(definizione()).has_value());  // the id is taken

  GtkStatusIcon* icona = app_->icona_tray("qoz");
  EXPECT_EQ(tooltip_tray(icona), "QOZ Account");
  // The stray byte is not UTF-8 and comes back as U+FFFD instead of making the call fail.
  EXPECT_TRUE(shell().imposta_tooltip_tray("qoz", "QOZ Account: da collegare\xff"));
  EXPECT_EQ(tooltip_tray(icona), "QOZ Account: da collegare\uFFFD");

  // Pictures are compared by address: a refused image must leave this very pixbuf in place, and an
  // accepted one must bring another, even though its bytes are the same.
  GdkPixbuf* prima = immagine_tray(icona);
  const std::string png = png_piccolo();
  EXPECT_FALSE(shell().imposta_icona_tray("qoz", "non è un png"));
  // The first half of a PNG still has a valid signature, so this is refused only if the whole
  // image is decoded before the swap.
  EXPECT_FALSE(shell().imposta_icona_tray("qoz", png.substr(0, png.size() / 2)));
  EXPECT_EQ(immagine_tray(icona), prima);
  EXPECT_TRUE(shell().imposta_icona_tray("qoz", png));
  EXPECT_NE(immagine_tray(icona), prima);
  EXPECT_FALSE(shell().imposta_icona_tray("altro", png));
  EXPECT_FALSE(shell().imposta_tooltip_tray("altro", "x"));
}

TEST_F(Tray, ImmagineIllegibileOScorciatoiaErrataNessunTray) {
  costruisci();
  auto d = definizione();
  d.icona_png = "non è un png";
  EXPECT_FALSE(shell().crea_tray(d).has_value());
  d = definizione();
  // The bad shortcut sits in the last entry, after three good ones, so the failure comes from the
  // menu and not from the picture. Neither failed attempt may leave the id registered.
  d.menu.push_back(piattaforma::VoceMenu{"x", "X", true, "non una scorciatoia"});
  EXPECT_FALSE(shell().crea_tray(d).has_value());
  EXPECT_FALSE(shell().tray_esiste("qoz"));
}

TEST_F(Tray, MenuEPulsanti) {
  costruisci();
  ASSERT_TRUE(shell().crea_tray(definizione()).has_value());
  GtkWidget* menu = app_->menu_tray("qoz");
  GList* figli = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(figli), 3u);
  auto* apri = GTK_MENU_ITEM(g_list_nth_data(figli, 0));
  auto* esci = GTK_MENU_ITEM(g_list_nth_data(figli, 2));
  EXPECT_STREQ(gtk_menu_item_get_label(apri), "Apri QOZ Account");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(figli, 1)));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(apri)));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(esci)));
  // Frees the list alone; the entries belong to the menu, so apri stays usable below.
  g_list_free(figli);
  // Activates the entry without opening the menu, and its id reaches su_menu.
  gtk_menu_item_activate(apri);
  EXPECT_THAT(voci_, testing::ElementsAre("apri"));

  pulsante(GDK_BUTTON_PRESS, 1);
  pulsante(GDK_BUTTON_RELEASE, 1);
  pulsante(GDK_2BUTTON_PRESS, 1);
  EXPECT_FALSE(gtk_widget_get_visible(menu));  // the left button never opens it
  pulsante(GDK_BUTTON_RELEASE, 3);
  // Visibility is polled while the main loop runs, so the menu may appear after the signal has
  // returned.
  EXPECT_TRUE(pompa_fino([&] { return gtk_widget_get_visible(menu); }));
  // One event for each of the four emissions above, in order: left press, left release, left
  // double click, right release. Opening the menu does not swallow the right release.
  ASSERT_EQ(eventi_.size(), 4u);
  EXPECT_EQ(eventi_[1].stato, EventoTray::StatoPulsante::rilasciato);
  EXPECT_EQ(eventi_[2].tipo, EventoTray::Tipo::doppio_clic);
  EXPECT_EQ(eventi_[3].pulsante, EventoTray::Pulsante::destro);
}

}  // namespace
}  // namespace qoz::prove
