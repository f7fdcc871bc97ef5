// The baseline of the window benchmarks: one 520 x 340 GTK window holding a web view with a
// small page, and nothing else. A close request hides the window, as the agent's does; the
// program ends on SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* PAGINA = R"(<!doctype html>
<html lang="it"><head><meta charset="utf-8"><title>Minimo</title>
<style>body{font-family:sans-serif;margin:24px;background:#f4f6fa;color:#1c2733}
h1{font-size:20px}button{background:#1f5fbf;color:#fff;border:0;padding:8px 16px;
border-radius:4px}</style></head>
<body><h1>Programma minimo</h1><p>Una finestra, una pagina piccola, nient'altro.</p>
<button>Pulsante</button></body></html>)";

gboolean su_chiusura(GtkWidget* finestra, GdkEvent*, gpointer) {
  gtk_widget_hide(finestra);
  return TRUE;
}

gboolean su_termine(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(finestra), "QOZ Minimo");
  gtk_window_set_default_size(GTK_WINDOW(finestra), 520, 340);
  gtk_window_set_resizable(GTK_WINDOW(finestra), FALSE);
  GtkWidget* vista = webkit_web_view_new();
  gtk_widget_set_size_request(vista, 520, 340);
  gtk_container_add(GTK_CONTAINER(finestra), vista);
  g_signal_connect(finestra, "delete-event", G_CALLBACK(su_chiusura), nullptr);
  g_unix_signal_add(SIGTERM, su_termine, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), PAGINA, "about:blank");
  gtk_widget_show_all(finestra);
  gtk_main();
  return 0;
}
