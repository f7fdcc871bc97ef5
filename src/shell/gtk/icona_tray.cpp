/*
 * Hands the definition, title and bus to TrayScelto::crea and returns its icon as an IconaTray, or
 * passes its error on.
 */
#include "shell/gtk/icona_tray.h"

#include "shell/gtk/tray_scelto.h"

namespace qoz::shell::gtk {

std::expected<std::unique_ptr<IconaTray>, piattaforma::Errore> crea_icona_tray(
    piattaforma::DefinizioneTray definizione, std::string_view titolo, GDBusConnection* bus) {
  auto tray = TrayScelto::crea(std::move(definizione), titolo, bus);
  if (!tray) return std::unexpected(tray.error());
  return std::unique_ptr<IconaTray>(std::move(*tray));
}

}  // namespace qoz::shell::gtk
