// The built GTK application: the handle start-up gets, with what tests reach inside.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/shell.h"

namespace qoz::shell::gtk {

class NucleoGtk;

// Built on the main thread, which becomes the UI thread; the test accessors are UI thread only.
class ApplicazioneGtk final : public piattaforma::ApplicazioneShell {
 public:
  // Call on the main thread. nullptr: another copy is running and got the arguments.
  static std::expected<std::unique_ptr<ApplicazioneGtk>, piattaforma::Errore> crea(
      const piattaforma::ContestoShell& contesto, piattaforma::ImpostazioniShell impostazioni,
      std::vector<std::string> argomenti);
  explicit ApplicazioneGtk(std::shared_ptr<NucleoGtk> nucleo);
  ~ApplicazioneGtk() override;

  piattaforma::Shell& shell() override;
  [[noreturn]] void esegui() override;

  // For tests, which iterate the default main context themselves: queues the setup step and
  // lets other threads hand work to the UI thread, without running the loop.
  void avvia_senza_ciclo();
  // For tests: the GTK objects behind a window label or a tray id (nullptr when none).
  GtkWindow* finestra(std::string_view etichetta) const;
  WebKitWebView* vista(std::string_view etichetta) const;
  GtkStatusIcon* icona_tray(std::string_view id) const;
  GtkWidget* menu_tray(std::string_view id) const;

 private:
  std::shared_ptr<NucleoGtk> nucleo_;
};

}  // namespace qoz::shell::gtk
