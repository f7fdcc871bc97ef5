// The window shell on GTK 3 and WebKitGTK 4.1: builds the application from the context.
#pragma once

#include "piattaforma/shell.h"

namespace qoz::shell::gtk {

using piattaforma::ApplicazioneShell;
using piattaforma::ContestoShell;
using piattaforma::Errore;
using piattaforma::FabbricaShell;
using piattaforma::ImpostazioniShell;

class FabbricaShellGtk final : public FabbricaShell {
 public:
  // Call on the main thread, which becomes the UI thread. nullptr: the arguments went to the
  // running copy. The result's esegui() never returns.
  std::expected<std::unique_ptr<ApplicazioneShell>, Errore> costruisci(
      const ContestoShell& contesto, ImpostazioniShell impostazioni,
      std::vector<std::string> argomenti) override;
};

}  // namespace qoz::shell::gtk
