// NucleoGtk, the event loop, the setup step and the end of the process.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/nucleo_gtk.h"

namespace qoz::shell::gtk {
namespace {

constexpr std::size_t FILI_POOL = 4;
// How long a thread that asked the UI thread to end the process waits before ending it itself.
constexpr auto ATTESA_USCITA = std::chrono::seconds(5);

}  // namespace

NucleoGtk::NucleoGtk(const piattaforma::ContestoShell& contesto,
                     piattaforma::ImpostazioniShell impostazioni)
    : contesto_(contesto), impostazioni_(std::move(impostazioni)), pool_(FILI_POOL) {}

NucleoGtk::~NucleoGtk() {
  finestre_.clear();
  tray_.clear();
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
}

bool NucleoGtk::su_thread_ui() const { return gtk::su_thread_ui(); }

void NucleoGtk::avvia_senza_ciclo() {
  ciclo_attivo_ = true;
  posta_su_ui(
      [debole = weak_from_this()] {
        if (auto nucleo = debole.lock()) nucleo->prepara();
      },
      G_PRIORITY_HIGH);
}

void NucleoGtk::esegui() {
  verifica_thread_ui();
  avvia_senza_ciclo();
  g_application_hold(app_.get());
  const int stato = g_application_run(app_.get(), 0, nullptr);
  termina(stato);
}

void NucleoGtk::prepara() {
  verifica_thread_ui();
  if (!impostazioni_.preparazione) return;
  std::expected<void, piattaforma::Errore> esito;
  try {
    esito = impostazioni_.preparazione(*this);
  } catch (...) {
    esito = std::unexpected("errore inatteso");
  }
  if (esito) return;
  std::fprintf(
      stderr, "%s\n",
      piattaforma::testo_preparazione_fallita(contesto_.nome_prodotto, esito.error()).c_str());
  termina(1);
}

void NucleoGtk::esci(int codice) {
  if (gtk::su_thread_ui()) termina(codice);
  if (ciclo_attivo_) {
    posta_su_ui([this, codice] { termina(codice); }, G_PRIORITY_HIGH);
    // The UI thread ends the process; should it not get there, end it from here.
    std::this_thread::sleep_for(ATTESA_USCITA);
    std::fflush(nullptr);
    _exit(codice);
  }
  // No loop to hand the request to.
  pulizia();
  std::fflush(nullptr);
  _exit(codice);
}

void NucleoGtk::pulizia() {
  for (auto& [id, tray] : tray_) tray->nascondi();
  if (app_) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(app_.get()))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  if (GdkDisplay* schermo = gdk_display_get_default()) gdk_display_flush(schermo);
}

// Background threads may still run: no destructor runs, the process just ends.
void NucleoGtk::termina(int codice) {
  pulizia();
  std::fflush(nullptr);
  _exit(codice);
}

}  // namespace qoz::shell::gtk
