/*
 * Builds the GTK application in a fixed order and then forwards the shell's calls to a shared core
 * object. The UI thread is recorded first, then the single-instance check runs, and only a first
 * copy goes on to initialise GTK and build its windows. The accessors look up a window or tray
 * icon in the core and hand out its GTK object, or nullptr when there is none.
 */
#include "shell/gtk/applicazione_gtk.h"

#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/nucleo_gtk.h"
#include "shell/gtk/tray_scelto.h"

namespace qoz::shell::gtk {

using piattaforma::Errore;

std::expected<std::unique_ptr<ApplicazioneGtk>, Errore> ApplicazioneGtk::crea(
    const piattaforma::ContestoShell& contesto, piattaforma::ImpostazioniShell impostazioni,
    std::vector<std::string> argomenti) {
  imposta_thread_ui();
  auto nucleo = std::make_shared<NucleoGtk>(contesto, std::move(impostazioni));
  auto seconda = nucleo->avvia_istanza(std::move(argomenti));
  if (!seconda) return std::unexpected(seconda.error());
  // Success with a null pointer: callers must tell this apart from both an error and a built
  // application. Returning here means a second copy never needs a display.
  if (*seconda) return std::unique_ptr<ApplicazioneGtk>();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("impossibile aprire il display");
  if (auto finestre = nucleo->costruisci_finestre(); !finestre)
    return std::unexpected(finestre.error());
  return std::make_unique<ApplicazioneGtk>(std::move(nucleo));
}

ApplicazioneGtk::ApplicazioneGtk(std::shared_ptr<NucleoGtk> nucleo) : nucleo_(std::move(nucleo)) {}
ApplicazioneGtk::~ApplicazioneGtk() = default;

piattaforma::Shell& ApplicazioneGtk::shell() { return *nucleo_; }
void ApplicazioneGtk::esegui() { nucleo_->esegui(); }
void ApplicazioneGtk::avvia_senza_ciclo() { nucleo_->avvia_senza_ciclo(); }

GtkWindow* ApplicazioneGtk::finestra(std::string_view etichetta) const {
  FinestraGtk* f = nucleo_->trova_finestra(etichetta);
  return f != nullptr ? f->finestra() : nullptr;
}

WebKitWebView* ApplicazioneGtk::vista(std::string_view etichetta) const {
  FinestraGtk* f = nucleo_->trova_finestra(etichetta);
  return f != nullptr ? f->vista() : nullptr;
}

namespace {

// The XEmbed icon behind a tray id: the shell keeps it inside the chosen tray.
TrayGtk* icona_xembed(IconaTray* tray) {
  // Both casts give nullptr for a null tray or another kind of tray, so callers check just the
  // result.
  if (auto* scelto = dynamic_cast<TrayScelto*>(tray)) return scelto->gtk();
  return dynamic_cast<TrayGtk*>(tray);
}

}  // namespace

GtkStatusIcon* ApplicazioneGtk::icona_tray(std::string_view id) const {
  TrayGtk* t = icona_xembed(nucleo_->trova_tray(id));
  return t != nullptr ? t->icona() : nullptr;
}

GtkWidget* ApplicazioneGtk::menu_tray(std::string_view id) const {
  TrayGtk* t = icona_xembed(nucleo_->trova_tray(id));
  return t != nullptr ? t->menu() : nullptr;
}

}  // namespace qoz::shell::gtk
