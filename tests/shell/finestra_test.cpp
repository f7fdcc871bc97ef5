// The window, the UI-thread hand-over, the pool and the tray icon of the real GTK shell.
#include <gmock/gmock.h>

#include <condition_variable>

#include "banco_shell.h"

namespace qoz::prove {
namespace {

using piattaforma::EventoFinestra;
using piattaforma::EventoTray;

class Finestra : public BancoShell {
 protected:
  Finestra() { file_.aggiungi("/index.html", "text/html", "<p>prova</p>"); }
  GtkWindow* finestra() { return app_->finestra("principale"); }
};

TEST_F(Finestra, CreataNascostaConLeImpostazioniDelRecord) {
  costruisci();
  GtkWindow* w = finestra();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
  EXPECT_FALSE(gtk_window_get_resizable(w));
  EXPECT_STREQ(gtk_window_get_title(w), "Prova è");
  int larghezza = 0, altezza = 0;
  gtk_window_get_default_size(w, &larghezza, &altezza);
  EXPECT_EQ(larghezza, 520);
  EXPECT_EQ(altezza, 340);
  EXPECT_NE(gtk_window_get_icon(w), nullptr);
  EXPECT_STREQ(webkit_web_view_get_uri(app_->vista("principale")), "qoz://app/index.html");

  ASSERT_TRUE(shell().mostra_finestra("principale"));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
  // Inside the frame: 520 x 340 logical pixels.
  EXPECT_TRUE(pompa_fino([&] {
    return gtk_widget_get_allocated_width(GTK_WIDGET(w)) == 520 &&
           gtk_widget_get_allocated_height(GTK_WIDGET(w)) == 340;
  })) << gtk_widget_get_allocated_width(GTK_WIDGET(w))
      << " x " << gtk_widget_get_allocated_height(GTK_WIDGET(w));
  // Centred on the screen (no window manager here, so no frame either).
  GdkRectangle schermo{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &schermo);
  int x = 0, y = 0;
  EXPECT_TRUE(pompa_fino([&] {
    gtk_window_get_position(w, &x, &y);
    return x == schermo.x + (schermo.width - 520) / 2 &&
           y == schermo.y + (schermo.height - 340) / 2;
  })) << x
      << ", " << y;
  EXPECT_TRUE(shell().ripristina_finestra("principale"));
  EXPECT_TRUE(shell().dai_fuoco_finestra("principale"));
  EXPECT_TRUE(shell().nascondi_finestra("principale"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));

  for (std::string_view etichetta : {"Principale", "altra", ""}) {
    EXPECT_FALSE(shell().finestra_esiste(etichetta));
    EXPECT_FALSE(shell().mostra_finestra(etichetta));
    EXPECT_FALSE(shell().nascondi_finestra(etichetta));
  }
}

TEST_F(Finestra, IconaIllegibileNessunaIcona) {
  contesto_.icona_finestra_png = "non è un png";
  costruisci();
  EXPECT_EQ(gtk_window_get_icon(finestra()), nullptr);
}

TEST_F(Finestra, ChiusuraAlGestoreLaFinestraResta) {
  for (bool rifiuta : {true, false}) {
    std::vector<std::string> chiamate;
    impostazioni_.su_evento_finestra = [&](piattaforma::Shell& s, std::string_view etichetta,
                                           EventoFinestra evento) {
      chiamate.emplace_back(etichetta);
      EXPECT_EQ(evento, EventoFinestra::richiesta_chiusura);
      if (rifiuta) s.nascondi_finestra(etichetta);
      return rifiuta;
    };
    costruisci();
    shell().mostra_finestra("principale");
    gtk_window_close(finestra());
    EXPECT_TRUE(pompa_fino([&] { return !chiamate.empty(); }));
    EXPECT_THAT(chiamate, testing::ElementsAre("principale"));
    // Never destroyed: hidden, and there to be shown again.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(finestra())));
    EXPECT_TRUE(shell().finestra_esiste("principale"));
    EXPECT_TRUE(shell().mostra_finestra("principale"));
    app_.reset();
  }
}

using FinestraConcorrenza = Finestra;

TEST_F(FinestraConcorrenza, OperazioniDaAltriThreadPassanoDalThreadUi) {
  costruisci();
  EXPECT_TRUE(shell().su_thread_ui());
  std::atomic<bool> fatto{false};
  bool visibile_nel_filo = false;
  std::thread filo([&] {
    EXPECT_FALSE(shell().su_thread_ui());
    EXPECT_TRUE(shell().mostra_finestra("principale"));
    EXPECT_FALSE(shell().finestra_esiste("altra"));
    visibile_nel_filo = true;
    fatto = true;
  });
  ASSERT_TRUE(pompa_fino([&] { return fatto.load(); }));
  filo.join();
  EXPECT_TRUE(visibile_nel_filo);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(finestra())));
}

TEST_F(FinestraConcorrenza, PoolConPiuFiliInParallelo) {
  costruisci();
  constexpr int QUANTI = 4;
  std::mutex blocco;
  std::condition_variable cv;
  int partiti = 0;
  int finiti = 0;
  bool fuori_dal_thread_ui = true;
  for (int i = 0; i < QUANTI; ++i) {
    shell().nel_pool([&] {
      std::unique_lock b(blocco);
      fuori_dal_thread_ui = fuori_dal_thread_ui && !shell().su_thread_ui();
      ++partiti;
      cv.notify_all();
      // Each job waits for all the others: only parallel workers get past this.
      const bool tutti =
          cv.wait_for(b, std::chrono::seconds(10), [&] { return partiti == QUANTI; });
      if (tutti) ++finiti;
      cv.notify_all();
    });
  }
  std::unique_lock b(blocco);
  EXPECT_TRUE(cv.wait_for(b, std::chrono::seconds(15), [&] { return finiti == QUANTI; }));
  EXPECT_TRUE(fuori_dal_thread_ui);
}

class Tray : public Finestra {
 protected:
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

  void pulsante(GdkEventType tipo, guint numero) {
    GdkEvent* e = gdk_event_new(tipo);
    e->button.button = numero;
    e->button.time = GDK_CURRENT_TIME;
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

GdkPixbuf* immagine_tray(GtkStatusIcon* icona) {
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
  EXPECT_TRUE(shell().imposta_tooltip_tray("qoz", "QOZ Account: da collegare\xff"));
  EXPECT_EQ(tooltip_tray(icona), "QOZ Account: da collegare\uFFFD");

  GdkPixbuf* prima = immagine_tray(icona);
  const std::string png = png_piccolo();
  EXPECT_FALSE(shell().imposta_icona_tray("qoz", "non è un png"));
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
  g_list_free(figli);
  gtk_menu_item_activate(apri);
  EXPECT_THAT(voci_, testing::ElementsAre("apri"));

  pulsante(GDK_BUTTON_PRESS, 1);
  pulsante(GDK_BUTTON_RELEASE, 1);
  pulsante(GDK_2BUTTON_PRESS, 1);
  EXPECT_FALSE(gtk_widget_get_visible(menu));  // the left button never opens it
  pulsante(GDK_BUTTON_RELEASE, 3);
  EXPECT_TRUE(pompa_fino([&] { return gtk_widget_get_visible(menu); }));
  ASSERT_EQ(eventi_.size(), 4u);
  EXPECT_EQ(eventi_[1].stato, EventoTray::StatoPulsante::rilasciato);
  EXPECT_EQ(eventi_[2].tipo, EventoTray::Tipo::doppio_clic);
  EXPECT_EQ(eventi_[3].pulsante, EventoTray::Pulsante::destro);
}

}  // namespace
}  // namespace qoz::prove
