/*
 * Shows a status icon, reports its mouse events to the application and opens a popup menu built
 * from the definition. crea does the fallible work first, decoding the picture and building the
 * menu, and creates the icon last, so a failure leaves nothing on screen. GTK's signals reach the
 * object through raw pointers passed as signal data; a button event is translated, handed to the
 * application's handler and then tested for opening the menu. Exceptions from the application's
 * handlers are caught before they can unwind into GTK's C code.
 */
#include "shell/gtk/tray_gtk.h"

#include <string>

#include "piattaforma/utf8.h"
#include "shell/gtk/immagini.h"

namespace qoz::shell::gtk {

using piattaforma::DefinizioneTray;
using piattaforma::ElementoMenu;
using piattaforma::Errore;
using piattaforma::EventoTray;
using piattaforma::utf8_ripara;
using piattaforma::VoceMenu;

namespace {

constexpr const char* CHIAVE_ID = "qoz-id-voce";

// TRUE marks the event as handled, so GTK runs no further handling for it.
gboolean su_pulsante_gtk(GtkStatusIcon*, GdkEventButton* evento, gpointer dati) {
  static_cast<TrayGtk*>(dati)->su_pulsante(*evento);
  return TRUE;
}

void su_voce_gtk(GtkMenuItem* voce, gpointer dati) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(voce), CHIAVE_ID));
  static_cast<const TrayGtk*>(dati)->su_voce(id != nullptr ? id : "");
}

}  // namespace

// Buttons beyond 3 and triple presses give nullopt. A double click arrives from GDK as press,
// release, press, double press, release, so the application sees plain clicks around the
// doppio_clic.
std::optional<EventoTray> evento_tray(GdkEventType tipo, guint pulsante) {
  EventoTray e;
  switch (pulsante) {
    case 1:
      e.pulsante = EventoTray::Pulsante::sinistro;
      break;
    case 2:
      e.pulsante = EventoTray::Pulsante::centrale;
      break;
    case 3:
      e.pulsante = EventoTray::Pulsante::destro;
      break;
    default:
      return std::nullopt;
  }
  switch (tipo) {
    case GDK_BUTTON_PRESS:
      e.tipo = EventoTray::Tipo::clic;
      e.stato = EventoTray::StatoPulsante::premuto;
      return e;
    case GDK_2BUTTON_PRESS:
      e.tipo = EventoTray::Tipo::doppio_clic;
      e.stato = EventoTray::StatoPulsante::premuto;
      return e;
    case GDK_BUTTON_RELEASE:
      e.tipo = EventoTray::Tipo::clic;
      e.stato = EventoTray::StatoPulsante::rilasciato;
      return e;
    default:
      return std::nullopt;
  }
}

// Acts on release, so one click opens the menu once: a right press gives false and its release
// true. A left release gives true only with menu_con_clic_sinistro set.
bool apre_menu(const EventoTray& evento, bool menu_con_clic_sinistro) {
  if (evento.tipo != EventoTray::Tipo::clic ||
      evento.stato != EventoTray::StatoPulsante::rilasciato)
    return false;
  return evento.pulsante == EventoTray::Pulsante::destro ||
         (menu_con_clic_sinistro && evento.pulsante == EventoTray::Pulsante::sinistro);
}

std::expected<std::unique_ptr<TrayGtk>, Errore> TrayGtk::crea(DefinizioneTray definizione,
                                                              std::string_view titolo) {
  Rif<GdkPixbuf> immagine = decodifica_png(definizione.icona_png);
  if (!immagine) return std::unexpected("immagine del tray non valida");

  // The definition is moved in here, so the code below reads tray->definizione_. The object's
  // address stays the same when the unique_ptr is returned, which keeps the pointers given to the
  // signals valid.
  std::unique_ptr<TrayGtk> tray(new TrayGtk(std::move(definizione)));
  tray->menu_ = gtk_menu_new();
  // A new widget has a floating reference; sinking it makes it ours, and the destructor gives it
  // back.
  g_object_ref_sink(tray->menu_);
  for (const ElementoMenu& elemento : tray->definizione_.menu) {
    GtkWidget* voce = nullptr;
    if (const auto* v = std::get_if<VoceMenu>(&elemento)) {
      voce = gtk_menu_item_new_with_label(utf8_ripara(v->testo).c_str());
      if (v->scorciatoia) {
        guint tasto = 0;
        GdkModifierType modificatori{};
        gtk_accelerator_parse(v->scorciatoia->c_str(), &tasto, &modificatori);
        // GTK reports an unreadable shortcut as key 0; "<Control>q" gives the key q with the
        // control modifier.
        if (tasto == 0) {
          // The item is not in the menu yet, so nobody owns it. Sinking and dropping the floating
          // reference frees it; the half-built menu goes with tray.
          g_object_ref_sink(voce);
          g_object_unref(voce);
          return std::unexpected("scorciatoia non valida: " + utf8_ripara(*v->scorciatoia));
        }
        GtkWidget* etichetta = gtk_bin_get_child(GTK_BIN(voce));
        // This draws the shortcut beside the text. No accelerator group is connected here, so the
        // key itself does not activate the item.
        if (GTK_IS_ACCEL_LABEL(etichetta))
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(etichetta), tasto, modificatori);
      }
      gtk_widget_set_sensitive(voce, v->abilitata);
      // The item owns a copy of the id, freed along with it; su_voce_gtk reads it back on
      // activation.
      g_object_set_data_full(G_OBJECT(voce), CHIAVE_ID, g_strdup(v->id.c_str()), g_free);
      g_signal_connect(voce, "activate", G_CALLBACK(su_voce_gtk), tray.get());
    } else {
      voce = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), voce);
  }
  // Menu items start hidden and would be missing from the popup. The menu itself does not open
  // until gtk_menu_popup.
  gtk_widget_show_all(tray->menu_);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray->icona_.reset(gtk_status_icon_new_from_pixbuf(immagine.get()));
  // No gtk_status_icon_set_name: on an icon that exists already (it is shown as it is built)
  // it unrealizes and re-creates the embedded window, so an XEmbed tray host swaps icons just
  // after embedding and GDK prints a critical (gdk_window_thaw_toplevel_updates) on the way.
  gtk_status_icon_set_title(tray->icona_.get(), utf8_ripara(titolo).c_str());
  gtk_status_icon_set_tooltip_text(tray->icona_.get(),
                                   utf8_ripara(tray->definizione_.tooltip).c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(tray->icona_.get(), "button-press-event", G_CALLBACK(su_pulsante_gtk),
                   tray.get());
  g_signal_connect(tray->icona_.get(), "button-release-event", G_CALLBACK(su_pulsante_gtk),
                   tray.get());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(tray->icona_.get(), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return tray;
}

TrayGtk::~TrayGtk() {
  // Empty when crea failed before building the icon. Otherwise the handlers go first, so that no
  // signal reaches this object while it is being torn down.
  if (icona_) {
    g_signal_handlers_disconnect_by_data(icona_.get(), this);
    nascondi();
  }
  if (menu_ != nullptr) {
    // Destroying the menu also destroys its items and their handlers, which point to this object;
    // the unref then drops our own reference.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

// A picture that cannot be decoded returns false and leaves the current icon in place.
bool TrayGtk::imposta_icona(std::string_view png) {
  Rif<GdkPixbuf> immagine = decodifica_png(png);
  if (!immagine) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_from_pixbuf(icona_.get(), immagine.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

void TrayGtk::imposta_tooltip(std::string_view testo) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_tooltip_text(icona_.get(), utf8_ripara(testo).c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayGtk::nascondi() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icona_.get(), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayGtk::su_pulsante(const GdkEventButton& evento) {
  std::optional<EventoTray> e = evento_tray(evento.type, evento.button);
  if (!e) return;
  // The application hears of the event before the menu opens, and an exception from its handler
  // does not keep the menu from opening.
  if (definizione_.su_evento) {
    try {
      definizione_.su_evento(*e);
    } catch (...) {
      // A handler's failure stays with the handler.
    }
  }
  if (!apre_menu(*e, definizione_.menu_con_clic_sinistro)) return;
  // The position function places the menu beside the icon. Button and time come from the
  // triggering event, which GTK uses for the menu's input grab.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icona_.get(),
                 evento.button, evento.time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayGtk::su_voce(std::string_view id) const {
  // Calling an empty std::function would throw, so a definition without a menu handler returns
  // here.
  if (!definizione_.su_menu) return;
  try {
    definizione_.su_menu(id);
  } catch (...) {
    // As above.
  }
}

}  // namespace qoz::shell::gtk
