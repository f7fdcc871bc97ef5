// NucleoGtk: the running GTK shell behind the Shell port. One class over four files, one per
// concern:
//   nucleo_istanza.cpp   the application on the session bus: single instance, hand-over from
//                        a second start, desktop notifications
//   nucleo_pagina.cpp    the page: web context, page files, the page's calls and the events
//                        sent to it
//   nucleo_finestre.cpp  windows and tray icons
//   nucleo_uscita.cpp    the event loop, the setup step and the end of the process
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/shell.h"
#include "shell/gtk/finestra_gtk.h"
#include "shell/gtk/icona_tray.h"
#include "shell/gtk/oggetti.h"
#include "shell/gtk/pool_lavori.h"

namespace qoz::shell::gtk {

// The port's operations may be called from any thread (window and tray work is handed to the
// UI thread and waited for). The members marked "UI thread" check it in code.
class NucleoGtk final : public piattaforma::Shell, public std::enable_shared_from_this<NucleoGtk> {
 public:
  NucleoGtk(const piattaforma::ContestoShell& contesto,
            piattaforma::ImpostazioniShell impostazioni);
  ~NucleoGtk() override;

  // --- nucleo_istanza.cpp ---
  // Registers the application; true when another copy was running and got the arguments.
  std::expected<bool, piattaforma::Errore> avvia_istanza(std::vector<std::string> argomenti);
  void seconda_istanza(GApplicationCommandLine* riga);  // UI thread
  void notifica(std::string_view titolo, std::string_view corpo) override;

  // --- nucleo_pagina.cpp ---
  // The web context the windows share: website data in the settings' folder, or in memory.
  void prepara_web();  // UI thread
  void emetti(std::string_view evento) override;
  const piattaforma::ContestoShell& contesto() const { return contesto_; }

  // --- nucleo_finestre.cpp ---
  std::expected<void, piattaforma::Errore> costruisci_finestre();  // UI thread
  FinestraGtk* trova_finestra(std::string_view etichetta) const;   // UI thread
  IconaTray* trova_tray(std::string_view id) const;                // UI thread
  bool finestra_esiste(std::string_view etichetta) override;
  bool mostra_finestra(std::string_view etichetta) override;
  bool ripristina_finestra(std::string_view etichetta) override;
  bool dai_fuoco_finestra(std::string_view etichetta) override;
  bool nascondi_finestra(std::string_view etichetta) override;
  std::expected<void, piattaforma::Errore> crea_tray(piattaforma::DefinizioneTray d) override;
  bool tray_esiste(std::string_view id) override;
  bool imposta_icona_tray(std::string_view id, std::string_view png) override;
  bool imposta_tooltip_tray(std::string_view id, std::string_view testo) override;

  // --- nucleo_uscita.cpp ---
  void avvia_senza_ciclo();
  [[noreturn]] void esegui();  // UI thread
  void nel_pool(std::function<void()> lavoro) override { pool_.aggiungi(std::move(lavoro)); }
  bool su_thread_ui() const override;
  [[noreturn]] void esci(int codice) override;

 private:
  // nucleo_pagina.cpp
  void messaggio(const std::string& etichetta, JSCValue* valore,
                 WebKitScriptMessageReply* risposta);                                      // UI
  bool comando_della_shell(FinestraGtk& finestra, const piattaforma::ChiamataComando& c);  // UI
  void consegna_evento(const std::string& evento) const;                                   // UI
  // nucleo_finestre.cpp
  bool con_finestra(std::string_view etichetta, void (*operazione)(GtkWindow*));
  bool con_tray(std::string_view id, const std::function<bool(IconaTray&)>& operazione);
  bool chiusura(const std::string& etichetta);  // UI thread
  // nucleo_uscita.cpp
  void prepara();  // UI thread
  void pulizia();
  [[noreturn]] void termina(int codice);

  piattaforma::ContestoShell contesto_;
  piattaforma::ImpostazioniShell impostazioni_;
  Rif<GApplication> app_;
  Rif<WebKitWebContext> web_;
  // UI thread only.
  std::map<std::string, std::unique_ptr<FinestraGtk>, std::less<>> finestre_;
  std::map<std::string, std::unique_ptr<IconaTray>, std::less<>> tray_;
  PoolLavori pool_;
  std::atomic<bool> ciclo_attivo_{false};
};

}  // namespace qoz::shell::gtk
