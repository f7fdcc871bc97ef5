// One tray icon (GtkStatusIcon) with its right-click menu.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "piattaforma/shell.h"
#include "shell/gtk/oggetti.h"

namespace qoz::piattaforma::os_linux {

// The tray event for a GTK button event; nullopt for the ones the port does not name.
std::optional<EventoTray> evento_tray(GdkEventType tipo, guint pulsante);
// Whether this event opens the menu: the right button released, or the left one with the
// menu on left click.
bool apre_menu(const EventoTray& evento, bool menu_con_clic_sinistro);

class TrayGtk {
 public:
  // Fails for a picture that cannot be decoded or a shortcut that GTK cannot read.
  static std::expected<std::unique_ptr<TrayGtk>, Errore> crea(DefinizioneTray definizione,
                                                              std::string_view titolo);
  ~TrayGtk();
  TrayGtk(const TrayGtk&) = delete;
  TrayGtk& operator=(const TrayGtk&) = delete;

  // False, with the old picture kept, when the bytes are not a PNG.
  bool imposta_icona(std::string_view png);
  void imposta_tooltip(std::string_view testo);
  void nascondi();

  GtkStatusIcon* icona() const { return icona_.get(); }
  GtkWidget* menu() const { return menu_; }
  // The handlers: run on the UI thread by GTK's signals.
  void su_pulsante(const GdkEventButton& evento);
  void su_voce(std::string_view id) const;

 private:
  explicit TrayGtk(DefinizioneTray definizione) : definizione_(std::move(definizione)) {}

  DefinizioneTray definizione_;
  Rif<GtkStatusIcon> icona_;
  GtkWidget* menu_ = nullptr;  // one reference of ours
};

}  // namespace qoz::piattaforma::os_linux
