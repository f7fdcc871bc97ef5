// The seam between the shell and a tray icon's implementation: what the shell asks of an icon,
// and the one function that picks the implementation for this desktop.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string_view>

#include "piattaforma/shell.h"

namespace qoz::shell::gtk {

// One tray icon with its menu. Built, used and destroyed on the UI thread only; the
// definition's handlers run there too.
class IconaTray {
 public:
  virtual ~IconaTray() = default;
  // False, with the old picture kept, when the bytes are not a PNG.
  virtual bool imposta_icona(std::string_view png) = 0;
  virtual void imposta_tooltip(std::string_view testo) = 0;
  // Takes the icon off the tray (at exit).
  virtual void nascondi() = 0;
};

// The icon for this desktop, titled `titolo`: on `bus`, the session bus (nullptr: none), a
// StatusNotifierItem while a watcher is there, the XEmbed icon otherwise (tray_scelto.h).
// Fails for a picture that cannot be decoded or a menu that cannot be built.
std::expected<std::unique_ptr<IconaTray>, piattaforma::Errore> crea_icona_tray(
    piattaforma::DefinizioneTray definizione, std::string_view titolo, GDBusConnection* bus);

}  // namespace qoz::shell::gtk
