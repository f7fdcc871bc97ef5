// The tray icon for an XEmbed tray host: a GtkStatusIcon with its right-click menu.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "piattaforma/shell.h"
#include "shell/gtk/icona_tray.h"
#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {

// The tray event for a GTK button event; nullopt for the ones the port does not name.
std::optional<piattaforma::EventoTray> evento_tray(GdkEventType tipo, guint pulsante);
// Whether this event opens the menu: the right button released, or the left one with the
// menu on left click.
bool apre_menu(const piattaforma::EventoTray& evento, bool menu_con_clic_sinistro);

// UI thread only, as every IconaTray.
class TrayGtk final : public IconaTray {
 public:
  // Fails for a picture that cannot be decoded or a shortcut that GTK cannot read.
  static std::expected<std::unique_ptr<TrayGtk>, piattaforma::Errore> crea(
      piattaforma::DefinizioneTray definizione, std::string_view titolo);
  ~TrayGtk() override;
  TrayGtk(const TrayGtk&) = delete;
  TrayGtk& operator=(const TrayGtk&) = delete;

  bool imposta_icona(std::string_view png) override;
  void imposta_tooltip(std::string_view testo) override;
  void nascondi() override;

  GtkStatusIcon* icona() const { return icona_.get(); }
  GtkWidget* menu() const { return menu_; }
  // The handlers: run on the UI thread by GTK's signals.
  void su_pulsante(const GdkEventButton& evento);
  void su_voce(std::string_view id) const;

 private:
  explicit TrayGtk(piattaforma::DefinizioneTray definizione)
      : definizione_(std::move(definizione)) {}

  piattaforma::DefinizioneTray definizione_;
  Rif<GtkStatusIcon> icona_;
  GtkWidget* menu_ = nullptr;  // one reference of ours
};

}  // namespace qoz::shell::gtk
