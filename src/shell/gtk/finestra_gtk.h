// One window of the shell: a GtkWindow holding a web view that shows the embedded page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "piattaforma/shell.h"
#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {

using piattaforma::RecordFinestra;

struct GestoriFinestra {
  // A close request; true refuses the close. The window is never destroyed: a close that is
  // not refused hides it.
  std::function<bool()> su_chiusura;
  // A message of the page's script, with the handle to answer it.
  std::function<void(JSCValue* valore, WebKitScriptMessageReply* risposta)> su_messaggio;
};

// UI thread only. When the page's web process ends (a crash, memory), the window loads its
// start page again: at most RICARICHE_MASSIME times in RICARICHE_PERIODO_US, so a page that
// kills its process at once is not restarted for ever.
class FinestraGtk {
 public:
  static constexpr std::size_t RICARICHE_MASSIME = 3;
  static constexpr gint64 RICARICHE_PERIODO_US = 60 * G_USEC_PER_SEC;

  // Built hidden; the page starts loading at once. `icona` may be null.
  FinestraGtk(const RecordFinestra& record, WebKitWebContext* contesto, GdkPixbuf* icona,
              bool oggetto_globale, GestoriFinestra gestori);
  ~FinestraGtk();
  FinestraGtk(const FinestraGtk&) = delete;
  FinestraGtk& operator=(const FinestraGtk&) = delete;

  GtkWindow* finestra() const { return GTK_WINDOW(finestra_); }
  WebKitWebView* vista() const { return vista_; }
  // Whether the page shown now lies under the shell's own origin.
  bool pagina_propria() const;

  // The page's `listen` subscriptions, by event name; a new page starts with none.
  void iscrivi(const std::string& evento) { ++iscrizioni_[evento]; }
  void cancella_iscrizione(const std::string& evento);
  bool iscritta(const std::string& evento) const { return iscrizioni_.contains(evento); }
  void azzera_iscrizioni() { iscrizioni_.clear(); }

  const RecordFinestra& record() const { return record_; }
  const GestoriFinestra& gestori() const { return gestori_; }
  // The web process ended: the start page again, within the bound above.
  void processo_terminato();

 private:
  RecordFinestra record_;
  GestoriFinestra gestori_;
  GtkWidget* finestra_ = nullptr;   // destroyed with this object
  WebKitWebView* vista_ = nullptr;  // a child of finestra_
  Rif<WebKitUserContentManager> contenuti_;
  std::map<std::string, int> iscrizioni_;
  std::vector<gint64> ricariche_;  // monotonic times of the recent reloads
};

}  // namespace qoz::shell::gtk
