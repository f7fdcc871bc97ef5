// NucleoGtk, the application on the session bus: single instance, the hand-over from a second
// start, desktop notifications.
#include <gio/gio.h>

#include "piattaforma/utf8.h"
#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/nucleo_gtk.h"

namespace qoz::shell::gtk {

using piattaforma::Errore;
using piattaforma::utf8_ripara;

namespace {

int su_riga_comando(GApplication*, GApplicationCommandLine* riga, gpointer dati) {
  // The local command line is our own start; only a second start's is handed on.
  if (g_application_command_line_get_is_remote(riga))
    static_cast<NucleoGtk*>(dati)->seconda_istanza(riga);
  return 0;
}

}  // namespace

std::expected<bool, Errore> NucleoGtk::avvia_istanza(std::vector<std::string> argomenti) {
  const std::string& id = contesto_.identificatore;
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected("identificatore dell'applicazione non valido: " + utf8_ripara(id));
  int opzioni = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!impostazioni_.istanza_singola) opzioni |= G_APPLICATION_NON_UNIQUE;
  app_.reset(g_application_new(id.c_str(), static_cast<GApplicationFlags>(opzioni)));
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(su_riga_comando), this);
  // Without a session bus GLib registers the application as a plain first copy.
  GError* errore = nullptr;
  if (!g_application_register(app_.get(), nullptr, &errore)) {
    std::string testo = errore != nullptr ? errore->message : "";
    g_clear_error(&errore);
    return std::unexpected("registrazione dell'applicazione non riuscita: " + testo);
  }
  if (!g_application_get_is_remote(app_.get())) return false;
  // A second start: the running copy gets the arguments and the working folder.
  std::vector<char*> argv;
  for (std::string& a : argomenti) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(app_.get(), static_cast<int>(argomenti.size()),
                    argomenti.empty() ? nullptr : argv.data());
  return true;
}

void NucleoGtk::seconda_istanza(GApplicationCommandLine* riga) {
  verifica_thread_ui();
  int quanti = 0;
  gchar** argv = g_application_command_line_get_arguments(riga, &quanti);
  std::vector<std::string> argomenti;
  for (int i = 0; i < quanti; ++i) argomenti.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cartella = g_application_command_line_get_cwd(riga);
  if (!impostazioni_.su_seconda_istanza) return;
  try {
    impostazioni_.su_seconda_istanza(*this, std::move(argomenti),
                                     cartella != nullptr ? cartella : "");
  } catch (...) {
    // The handler's failure stays with it.
  }
}

void NucleoGtk::notifica(std::string_view titolo, std::string_view corpo) {
  auto lavoro = [debole = weak_from_this(), titolo = utf8_ripara(titolo),
                 corpo = utf8_ripara(corpo)] {
    auto nucleo = debole.lock();
    if (!nucleo || !nucleo->app_ ||
        g_application_get_dbus_connection(nucleo->app_.get()) == nullptr)
      return;
    Rif<GNotification> n(g_notification_new(titolo.c_str()));
    g_notification_set_body(n.get(), corpo.c_str());
    g_application_send_notification(nucleo->app_.get(), nullptr, n.get());
  };
  if (gtk::su_thread_ui())
    lavoro();
  else
    posta_su_ui(std::move(lavoro));
}

}  // namespace qoz::shell::gtk
