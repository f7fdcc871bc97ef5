#include "shell/gtk/icona_tray.h"

#include "shell/gtk/tray_gtk.h"

namespace qoz::shell::gtk {

// Only the XEmbed icon exists so far; another implementation is chosen here.
std::expected<std::unique_ptr<IconaTray>, piattaforma::Errore> crea_icona_tray(
    piattaforma::DefinizioneTray definizione, std::string_view titolo) {
  auto tray = TrayGtk::crea(std::move(definizione), titolo);
  if (!tray) return std::unexpected(tray.error());
  return std::unique_ptr<IconaTray>(std::move(*tray));
}

}  // namespace qoz::shell::gtk
