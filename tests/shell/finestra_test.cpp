// The window, the UI-thread hand-over and the pool of the real GTK shell.
#include <gmock/gmock.h>

#include <condition_variable>
#include <filesystem>

#include "banco_shell.h"

namespace qoz::prove {
namespace {

using piattaforma::EventoFinestra;

// The smallest page that loads, for tests that look at the window only. finestra() asks the shell
// each time, so call it after costruisci() and again after a rebuild.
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
  // The default size is what was asked for and can be read while the window is hidden; the size
  // really given is checked once it is shown.
  gtk_window_get_default_size(w, &larghezza, &altezza);
  EXPECT_EQ(larghezza, 520);
  EXPECT_EQ(altezza, 340);
  EXPECT_NE(gtk_window_get_icon(w), nullptr);
  // The record names the page "index.html" and the file table "/index.html"; both meet in this
  // address.
  EXPECT_STREQ(webkit_web_view_get_uri(app_->vista("principale")), "qoz://app/index.html");

  // GTK allocates and places the window while the loop runs, so the size and position checks below
  // poll instead of reading once.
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
  // On a 1280 x 720 monitor at the origin the window must land at x = (1280 - 520) / 2 = 380 and y
  // = (720 - 340) / 2 = 190.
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

  // Labels match exactly: another case, an unknown name and an empty one all answer false.
  for (std::string_view etichetta : {"Principale", "altra", ""}) {
    EXPECT_FALSE(shell().finestra_esiste(etichetta));
    EXPECT_FALSE(shell().mostra_finestra(etichetta));
    EXPECT_FALSE(shell().nascondi_finestra(etichetta));
  }
}

TEST_F(Finestra, IconaIllegibileNessunaIcona) {
  // Must be set before costruisci(), which passes the context on. An undecodable icon does not
  // stop the shell from starting.
  contesto_.icona_finestra_png = "non è un png";
  costruisci();
  EXPECT_EQ(gtk_window_get_icon(finestra()), nullptr);
}

TEST_F(Finestra, ChiusuraAlGestoreLaFinestraResta) {
  // Both answers of the handler are tried. With true it has hidden the window itself; with false
  // it does nothing and the shell does the hiding. The checks after the close are the same for
  // both.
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
    // GTK only queues the close request here; the handler runs when the loop is next turned.
    gtk_window_close(finestra());
    EXPECT_TRUE(pompa_fino([&] { return !chiamate.empty(); }));
    EXPECT_THAT(chiamate, testing::ElementsAre("principale"));
    // Never destroyed: hidden, and there to be shown again.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(finestra())));
    EXPECT_TRUE(shell().finestra_esiste("principale"));
    EXPECT_TRUE(shell().mostra_finestra("principale"));
    // The handler refers to this pass's local variables, so the shell must go before they do; the
    // next pass builds a new one.
    app_.reset();
  }
}

// A page that reports each load of its own.
class Ricarica : public BancoShell {
 protected:
  Ricarica() {
    file_.aggiungi("/index.html", "text/html", "<script src=\"app.js\"></script>");
    file_.aggiungi("/app.js", "text/javascript", "window.__QOZ__.invoke(\"caricata\");");
  }
  void termina_processo() { webkit_web_view_terminate_web_process(app_->vista("principale")); }
};

// The first load plus three reloads make 4. Each pass waits for its own reload, so caricate_ is 2
// when volta is 1, and the process ended next is one whose page has already run.
TEST_F(Ricarica, ProcessoWebFinitoLaPaginaTornaPocheVolteDiFila) {
  costruisci();
  ASSERT_TRUE(pompa_fino([&] { return caricate_ == 1; }));
  for (int volta = 1; volta <= 3; ++volta) {
    termina_processo();
    EXPECT_TRUE(pompa_fino([&] { return caricate_ == volta + 1; })) << volta;
  }
  // A fourth end within the minute: the window is left as it is.
  termina_processo();
  // Nothing signals that a reload was withheld, so the test gives one time to happen and then
  // checks that the count is still 4.
  pompa_per(std::chrono::milliseconds(1500));
  EXPECT_EQ(caricate_, 4);
  EXPECT_TRUE(shell().finestra_esiste("principale"));
}

TEST_F(Ricarica, DatiDelSitoNellaCartellaData) {
  // The identifier is unique to each fixture, so tests running side by side never share or delete
  // each other's folder.
  const std::string cartella = std::string(g_get_tmp_dir()) + "/qoz-web-" +
                               std::to_string(getpid()) + "-" + contesto_.identificatore;
  impostazioni_.cartella_dati_web = cartella;
  costruisci();
  WebKitWebContext* web = webkit_web_view_get_context(app_->vista("principale"));
  EXPECT_FALSE(webkit_web_context_is_ephemeral(web));
  WebKitWebsiteDataManager* dati = webkit_web_context_get_website_data_manager(web);
  EXPECT_STREQ(webkit_website_data_manager_get_base_data_directory(dati),
               (cartella + "/dati").c_str());
  EXPECT_STREQ(webkit_website_data_manager_get_base_cache_directory(dati),
               (cartella + "/cache").c_str());
  EXPECT_TRUE(pompa_fino([&] { return caricate_ == 1; }));
  // The shell is closed before its data folder is deleted from under it.
  app_.reset();
  std::filesystem::remove_all(cartella);
}

// With cartella_dati_web left unset the web context is ephemeral, so WebKit keeps the site's data
// in memory.
TEST_F(Ricarica, SenzaCartellaNienteSulDisco) {
  costruisci();
  EXPECT_TRUE(
      webkit_web_context_is_ephemeral(webkit_web_view_get_context(app_->vista("principale"))));
}

using FinestraConcorrenza = Finestra;

// Calls from another thread are carried out on the UI thread and return their result to the
// caller, which waits for it.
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
  // The loop must turn until the thread is done. Joining straight away would block the UI thread
  // that the other thread is waiting for, and neither would go on.
  ASSERT_TRUE(pompa_fino([&] { return fatto.load(); }));
  filo.join();
  EXPECT_TRUE(visibile_nel_filo);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(finestra())));
}

// With one worker the first three jobs would time out at partiti 1, 2 and 3, and only the last
// would see 4, leaving finiti at 1 instead of 4.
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
      // Updated under the lock, and the && keeps a false from one job from being overwritten by a
      // later one.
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
  // This waits without turning the main loop, so the jobs must not need the UI thread. Its 15 s
  // exceed the 10 s each job may wait for the others.
  EXPECT_TRUE(cv.wait_for(b, std::chrono::seconds(15), [&] { return finiti == QUANTI; }));
  EXPECT_TRUE(fuori_dal_thread_ui);
}

}  // namespace
}  // namespace qoz::prove
