// NucleoGtk, windows and tray icons.
#include <mutex>

#include "piattaforma/utf8.h"
#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/immagini.h"
#include "shell/gtk/nucleo_gtk.h"

namespace qoz::shell::gtk {

using piattaforma::Errore;
using piattaforma::utf8_ripara;

std::expected<void, Errore> NucleoGtk::costruisci_finestre() {
  verifica_thread_ui();
  // GLib accepts the application name only once per process, so the flag is static and shared by
  // all instances.
  static std::once_flag nome_impostato;
  std::call_once(nome_impostato,
                 [&] { g_set_application_name(utf8_ripara(contesto_.nome_prodotto).c_str()); });
  // A shell without windows, for example one with just a tray icon, does not prepare a web context
  // here.
  if (contesto_.finestre.empty()) return {};
  prepara_web();

  Rif<GdkPixbuf> icona;
  // A picture that cannot be decoded leaves icona null, and the windows are then built without an
  // icon of their own.
  if (contesto_.icona_finestra_png) icona = decodifica_png(*contesto_.icona_finestra_png);
  for (const piattaforma::RecordFinestra& record : contesto_.finestre) {
    if (finestre_.contains(record.etichetta))
      return std::unexpected("finestra ripetuta: " + utf8_ripara(record.etichetta));
    GestoriFinestra gestori;
    // The handlers outlive this loop, so each keeps its own copy of the label. The bare `this`
    // relies on the windows being owned by finestre_, a member of this object.
    gestori.su_chiusura = [this, etichetta = record.etichetta] { return chiusura(etichetta); };
    gestori.su_messaggio = [this, etichetta = record.etichetta](
                               JSCValue* valore, WebKitScriptMessageReply* risposta) {
      messaggio(etichetta, valore, risposta);
    };
    finestre_.emplace(record.etichetta,
                      std::make_unique<FinestraGtk>(record, web_.get(), icona.get(),
                                                    contesto_.oggetto_globale, std::move(gestori)));
  }
  return {};
}

// The map's std::less<> lets find take the view without building a string. The pointer stays owned
// by the map, so use it on the UI thread and do not keep it past the entry's life.
FinestraGtk* NucleoGtk::trova_finestra(std::string_view etichetta) const {
  verifica_thread_ui();
  auto it = finestre_.find(etichetta);
  return it == finestre_.end() ? nullptr : it->second.get();
}

IconaTray* NucleoGtk::trova_tray(std::string_view id) const {
  verifica_thread_ui();
  auto it = tray_.find(id);
  return it == tray_.end() ? nullptr : it->second.get();
}

// False lets su_chiusura_gtk hide the window, so a missing or throwing handler never blocks a
// close. The catch also keeps exceptions out of GTK's C code.
bool NucleoGtk::chiusura(const std::string& etichetta) {
  verifica_thread_ui();
  if (!impostazioni_.su_evento_finestra) return false;
  try {
    return impostazioni_.su_evento_finestra(*this, etichetta,
                                            piattaforma::EventoFinestra::richiesta_chiusura);
  } catch (...) {
    return false;
  }
}

// Capturing by reference works because esegui_su_ui returns only after the job has run. The result
// is false just when no window has this label; it does not tell whether the operation had an
// effect.
bool NucleoGtk::con_finestra(std::string_view etichetta, void (*operazione)(GtkWindow*)) {
  bool fatto = false;
  esegui_su_ui([&] {
    if (FinestraGtk* f = trova_finestra(etichetta)) {
      operazione(f->finestra());
      fatto = true;
    }
  });
  return fatto;
}

// The empty operation leaves only the lookup, whose success is the answer.
bool NucleoGtk::finestra_esiste(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow*) {});
}

bool NucleoGtk::mostra_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

// This undoes minimizing only: a window hidden by a close stays hidden until it is shown.
bool NucleoGtk::ripristina_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

// gtk_window_present also shows a hidden window and restores a minimized one before it asks for
// the focus.
bool NucleoGtk::dai_fuoco_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_window_present(w); });
}

bool NucleoGtk::nascondi_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

std::expected<void, Errore> NucleoGtk::crea_tray(piattaforma::DefinizioneTray definizione) {
  std::expected<void, Errore> esito;
  esegui_su_ui([&] {
    // The duplicate test and the insertion run in the same UI thread job, which keeps every access
    // to tray_ on that thread.
    if (tray_.contains(definizione.id)) {
      esito = std::unexpected("icona del tray già presente: " + utf8_ripara(definizione.id));
      return;
    }
    // The id is copied first because the definition is moved away in the next step, while the map
    // still needs its key.
    std::string id = definizione.id;
    // The connection is null without an application or a session bus, and the icon is then chosen
    // without a bus.
    auto tray = crea_icona_tray(std::move(definizione), contesto_.nome_prodotto,
                                app_ ? g_application_get_dbus_connection(app_.get()) : nullptr);
    if (!tray) {
      esito = std::unexpected(tray.error());
      return;
    }
    tray_.emplace(std::move(id), std::move(*tray));
  });
  return esito;
}

// The result is the operation's own, so false means either an unknown id or an operation that
// failed.
bool NucleoGtk::con_tray(std::string_view id, const std::function<bool(IconaTray&)>& operazione) {
  bool fatto = false;
  esegui_su_ui([&] {
    if (IconaTray* t = trova_tray(id)) fatto = operazione(*t);
  });
  return fatto;
}

bool NucleoGtk::tray_esiste(std::string_view id) {
  return con_tray(id, [](IconaTray&) { return true; });
}

// False covers both an unknown id and bytes that are not a PNG; tray_esiste tells the two apart.
bool NucleoGtk::imposta_icona_tray(std::string_view id, std::string_view png) {
  return con_tray(id, [png](IconaTray& t) { return t.imposta_icona(png); });
}

// Setting the text reports no failure, so true means only that the icon was found.
bool NucleoGtk::imposta_tooltip_tray(std::string_view id, std::string_view testo) {
  return con_tray(id, [testo](IconaTray& t) {
    t.imposta_tooltip(testo);
    return true;
  });
}

}  // namespace qoz::shell::gtk
