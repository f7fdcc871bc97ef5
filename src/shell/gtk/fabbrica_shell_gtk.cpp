/*
 * Builds the application through ApplicazioneGtk::crea and returns it behind the port's abstract
 * type, with an error passed on as it is.
 */
#include "shell/gtk/fabbrica_shell_gtk.h"

#include "shell/gtk/applicazione_gtk.h"

namespace qoz::shell::gtk {

std::expected<std::unique_ptr<ApplicazioneShell>, Errore> FabbricaShellGtk::costruisci(
    const ContestoShell& contesto, ImpostazioniShell impostazioni,
    std::vector<std::string> argomenti) {
  auto applicazione =
      ApplicazioneGtk::crea(contesto, std::move(impostazioni), std::move(argomenti));
  if (!applicazione) return std::unexpected(applicazione.error());
  // A null pointer travels through as a success.
  return std::unique_ptr<ApplicazioneShell>(std::move(*applicazione));
}

}  // namespace qoz::shell::gtk
