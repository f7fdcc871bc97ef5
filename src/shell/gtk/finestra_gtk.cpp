/*
 * Builds a GTK window around a WebKit view and ties their signals to one FinestraGtk, which every
 * callback that needs it receives as its user data. Close requests and page messages go on to the
 * handlers in GestoriFinestra, while load starts and process ends change the window's own
 * subscriptions and reload times. The constructor needs its order: content manager, view, signals,
 * then the first load. The destructor cuts the signals before it destroys the widgets.
 */
#include "shell/gtk/finestra_gtk.h"

#include "piattaforma/utf8.h"
#include "shell/gtk/file_pagina.h"
#include "shell/gtk/ponte.h"

namespace qoz::shell::gtk {

using piattaforma::utf8_ripara;

namespace {

// TRUE in both cases stops GTK's default answer to delete-event, which would destroy the window
// and leave finestra_ dangling. Without a su_chiusura handler the close counts as accepted and
// hides the window.
gboolean su_chiusura_gtk(GtkWidget* finestra, GdkEvent*, gpointer dati) {
  const auto& gestori = static_cast<FinestraGtk*>(dati)->gestori();
  bool rifiutata = false;
  if (gestori.su_chiusura) rifiutata = gestori.su_chiusura();
  if (!rifiutata) gtk_widget_hide(finestra);
  return TRUE;
}

// The window manager's functions follow the record: move and close always.
void su_realizzazione(GtkWidget* finestra, gpointer dati) {
  const RecordFinestra& r = static_cast<FinestraGtk*>(dati)->record();
  int funzioni = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (r.ridimensionabile) funzioni |= GDK_FUNC_RESIZE;
  if (r.massimizzabile) funzioni |= GDK_FUNC_MAXIMIZE;
  if (r.minimizzabile) funzioni |= GDK_FUNC_MINIMIZE;
  // The GdkWindow exists only once the widget is realized, which is why this runs on the "realize"
  // signal and not in the constructor.
  gdk_window_set_functions(gtk_widget_get_window(finestra), static_cast<GdkWMFunction>(funzioni));
}

// Only the page's own addresses may be loaded, in any frame; no new windows.
gboolean su_decisione(WebKitWebView*, WebKitPolicyDecision* decisione,
                      WebKitPolicyDecisionType tipo, gpointer) {
  switch (tipo) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* azione = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decisione));
      const char* indirizzo =
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione));
      if (indirizzo != nullptr && indirizzo_della_pagina(indirizzo))
        webkit_policy_decision_use(decisione);
      else
        webkit_policy_decision_ignore(decisione);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decisione);
      return TRUE;
    // FALSE leaves the other decisions, such as those on responses, to WebKit's default handling.
    default:
      return FALSE;
  }
}

// Null tells WebKit that no view was made for the page's request to open one.
GtkWidget* su_nuova_vista(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The counts are cleared when a load starts, not when it ends, so subscriptions made by the new
// page's scripts during the load survive.
void su_caricamento(WebKitWebView*, WebKitLoadEvent evento, gpointer dati) {
  if (evento == WEBKIT_LOAD_STARTED) static_cast<FinestraGtk*>(dati)->azzera_iscrizioni();
}

void su_processo_terminato(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer dati) {
  static_cast<FinestraGtk*>(dati)->processo_terminato();
}

// TRUE claims the message as handled. With no handler the page still gets an error reply, so its
// promise is rejected and does not stay pending.
gboolean su_messaggio_gtk(WebKitUserContentManager*, JSCValue* valore,
                          WebKitScriptMessageReply* risposta, gpointer dati) {
  const auto& gestori = static_cast<FinestraGtk*>(dati)->gestori();
  if (gestori.su_messaggio)
    gestori.su_messaggio(valore, risposta);
  else
    webkit_script_message_reply_return_error_message(risposta, "nessun gestore");
  return TRUE;
}

}  // namespace

FinestraGtk::FinestraGtk(const RecordFinestra& record, WebKitWebContext* contesto, GdkPixbuf* icona,
                         bool oggetto_globale, GestoriFinestra gestori)
    : record_(record), gestori_(std::move(gestori)) {
  contenuti_.reset(webkit_user_content_manager_new());
  if (oggetto_globale) {
    const std::string canale(CANALE_PONTE);
    webkit_user_content_manager_register_script_message_handler_with_reply(contenuti_.get(),
                                                                           canale.c_str(), nullptr);
    // The signal's detail is the channel name, so this callback hears only messages sent on that
    // channel. Without oggetto_globale neither the channel nor the script exists in the page.
    g_signal_connect(contenuti_.get(), ("script-message-with-reply-received::" + canale).c_str(),
                     G_CALLBACK(su_messaggio_gtk), this);
    const std::string script(script_ponte());
    const std::string origine = std::string(ORIGINE_PAGINA) + "/*";
    const char* ammessi[] = {origine.c_str(), nullptr};
    WebKitUserScript* s =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ammessi, nullptr);
    webkit_user_content_manager_add_script(contenuti_.get(), s);
    webkit_user_script_unref(s);
  }

  // The context and the content manager can be set only while the view is being constructed, so
  // both are passed to g_object_new.
  vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contesto,
                                        "user-content-manager", contenuti_.get(), nullptr));
  g_signal_connect(vista_, "decide-policy", G_CALLBACK(su_decisione), this);
  g_signal_connect(vista_, "create", G_CALLBACK(su_nuova_vista), this);
  g_signal_connect(vista_, "load-changed", G_CALLBACK(su_caricamento), this);
  g_signal_connect(vista_, "web-process-terminated", G_CALLBACK(su_processo_terminato), this);

  finestra_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(finestra_);
  gtk_window_set_title(w, utf8_ripara(record_.titolo).c_str());
  // A zero or negative side leaves the size to GTK: 800 by 0 sets neither.
  if (record_.larghezza > 0 && record_.altezza > 0) {
    gtk_window_set_default_size(w, record_.larghezza, record_.altezza);
    // A window that cannot be resized takes its size from its content.
    if (!record_.ridimensionabile)
      gtk_widget_set_size_request(GTK_WIDGET(vista_), record_.larghezza, record_.altezza);
  }
  gtk_window_set_resizable(w, record_.ridimensionabile);
  if (record_.centrata) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (icona != nullptr) gtk_window_set_icon(w, icona);
  gtk_container_add(GTK_CONTAINER(finestra_), GTK_WIDGET(vista_));
  // The view is shown inside the still hidden window, so a later show of the window alone reveals
  // both.
  gtk_widget_show(GTK_WIDGET(vista_));
  g_signal_connect(finestra_, "delete-event", G_CALLBACK(su_chiusura_gtk), this);
  g_signal_connect(finestra_, "realize", G_CALLBACK(su_realizzazione), this);

  // The load comes after the signals are connected, so the start page too passes su_decisione and
  // su_caricamento.
  webkit_web_view_load_uri(vista_, indirizzo_pagina(record_.pagina_iniziale).c_str());
  if (record_.visibile) gtk_widget_show(finestra_);
}

// The callbacks hold a bare pointer to this object. They are disconnected first, since destroying
// the widgets can emit signals and GObjects may outlive this object through other references.
FinestraGtk::~FinestraGtk() {
  g_signal_handlers_disconnect_by_data(contenuti_.get(), this);
  g_signal_handlers_disconnect_by_data(vista_, this);
  g_signal_handlers_disconnect_by_data(finestra_, this);
  gtk_widget_destroy(finestra_);
}

// The address is null until something has been loaded.
bool FinestraGtk::pagina_propria() const {
  const char* indirizzo = webkit_web_view_get_uri(vista_);
  return indirizzo != nullptr && indirizzo_della_pagina(indirizzo);
}

void FinestraGtk::processo_terminato() {
  const gint64 ora = g_get_monotonic_time();
  // Only reloads younger than the period count. After reloads at 0, 10 and 20 s, an end at 30 s
  // finds three and does nothing; one at 61 s drops the first, finds two and loads again.
  std::erase_if(ricariche_, [ora](gint64 t) { return ora - t >= RICARICHE_PERIODO_US; });
  if (ricariche_.size() >= RICARICHE_MASSIME) return;
  ricariche_.push_back(ora);
  webkit_web_view_load_uri(vista_, indirizzo_pagina(record_.pagina_iniziale).c_str());
}

// Subscriptions are counted, so two iscrivi calls need two cancellations. The entry must go at
// zero because iscritta tests only its presence; an unknown event is ignored.
void FinestraGtk::cancella_iscrizione(const std::string& evento) {
  auto it = iscrizioni_.find(evento);
  if (it != iscrizioni_.end() && --it->second <= 0) iscrizioni_.erase(it);
}

}  // namespace qoz::shell::gtk
