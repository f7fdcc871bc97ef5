// A smoke test of the shell on a Wayland compositor: GTK picks its Wayland backend by itself,
// the window shows its page, and the tray icon is there as a StatusNotifierItem.
#include <gdk/gdkwayland.h>
#include <gmock/gmock.h>

#include "banco_shell.h"
#include "osservatore_sni.h"
#include "shell/gtk/tray_scelto.h"

namespace qoz::prove {
namespace {

// The script of the page reports its inner size as soon as it runs, so the result "pronta" proves
// that the page and its second file were loaded and that the bridge answers.
class Wayland : public BancoShell {
 protected:
  Wayland() {
    file_.aggiungi("/index.html", "text/html",
                   "<!doctype html><meta charset=utf-8><p>prova</p><script src=pagina.js>"
                   "</script>");
    file_.aggiungi("/pagina.js", "text/javascript",
                   "window.__QOZ__.invoke('risultato', {nome: 'pronta', valore: "
                   "[innerWidth, innerHeight]});");
  }
};

TEST_F(Wayland, FinestraEPaginaSulBackendWayland) {
  costruisci();
  // Without this check the test could pass on X11 through XWayland and say nothing about Wayland.
  ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
  GtkWidget* w = GTK_WIDGET(app_->finestra("principale"));
  ASSERT_TRUE(shell().mostra_finestra("principale"));
  EXPECT_TRUE(pompa_fino([&] { return gtk_widget_get_mapped(w) != FALSE; }));
  // The page gets the full 520 x 340, so nothing around it may take space from that area.
  EXPECT_EQ(risultato("pronta"), nlohmann::json({520, 340}));
  EXPECT_TRUE(shell().nascondi_finestra("principale"));
  EXPECT_FALSE(gtk_widget_get_visible(w));
}

TEST_F(Wayland, TrayComeStatusNotifierItem) {
  costruisci();
  // Started before the tray is created, so a watcher is already there when the choice is made.
  OsservatoreSni osservatore;
  ASSERT_TRUE(osservatore.avvia());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  piattaforma::DefinizioneTray d;
  d.id = "qoz";
  d.icona_png = png_piccolo();
  d.tooltip = "QOZ Account";
  d.menu = {piattaforma::VoceMenu{"apri", "Apri QOZ Account", true, std::nullopt}};
  d.su_evento = [this](const piattaforma::EventoTray& e) {
    // No test on the button: the release that Activate produces is enough to show the window.
    if (e.stato == piattaforma::EventoTray::StatoPulsante::rilasciato)
      shell().mostra_finestra("principale");
  };
  auto tray = shell::gtk::TrayScelto::crea(d, "QOZ Account", bus);
  ASSERT_TRUE(tray.has_value()) << tray.error();
  // There is no XEmbed icon on Wayland, so gtk() is null and callers have to check it.
  EXPECT_EQ((*tray)->gtk(), nullptr);
  ASSERT_TRUE(
      pompa_fino([&] { return !osservatore.registrazioni().empty() && (*tray)->con_sni(); }));
  GVariant* r = osservatore.chiama(osservatore.percorso(), "org.kde.StatusNotifierItem", "Activate",
                                   g_variant_new("(ii)", 0, 0));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  EXPECT_TRUE(pompa_fino(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(app_->finestra("principale"))) != FALSE; }));
  // The tray was given the connection, so it is destroyed before the reference is released.
  tray->reset();
  g_object_unref(bus);
}

}  // namespace
}  // namespace qoz::prove
