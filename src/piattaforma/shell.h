// The window-shell port: one window holding the embedded page, the script bridge between the
// page and the agent's commands, the tray icon, desktop notifications, the UI thread, the
// blocking pool, single-instance start and the end of the process.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "piattaforma/errore.h"

namespace qoz::piattaforma {

// Answers one command call of the page exactly once; later answers are ignored.
class RispostaComando {
 public:
  virtual ~RispostaComando() = default;
  virtual void risolvi(nlohmann::json valore) = 0;  // the page's promise resolves
  virtual void rifiuta(nlohmann::json valore) = 0;  // the page's promise rejects
};

// One call of the page: command name, argument object, answer handle.
struct ChiamataComando {
  std::string nome;
  nlohmann::json argomenti = nlohmann::json::object();
  std::shared_ptr<RispostaComando> risposta;

  // The shell's argument readers: a missing key or a value of another JSON type (null
  // included) rejects the call with a text naming the command and the key, and gives nullopt.
  std::optional<bool> argomento_bool(std::string_view chiave) const;
  std::optional<std::string> argomento_stringa(std::string_view chiave) const;
};

// The shell's rejection text for a name that matches no command.
std::string testo_comando_sconosciuto(std::string_view nome);
// The shell's rejection text for one of its own commands outside the page's permissions.
std::string testo_comando_non_permesso(std::string_view nome);
// The line written to the standard error when the setup step fails.
std::string testo_preparazione_fallita(std::string_view nome_prodotto, std::string_view errore);

enum class EventoFinestra { richiesta_chiusura, altro };

struct EventoTray {
  enum class Tipo { clic, doppio_clic, entrata, movimento, uscita };
  enum class Pulsante { sinistro, destro, centrale };
  enum class StatoPulsante { premuto, rilasciato };
  Tipo tipo = Tipo::clic;
  Pulsante pulsante = Pulsante::sinistro;
  StatoPulsante stato = StatoPulsante::rilasciato;
};

struct VoceMenu {
  std::string id;
  std::string testo;
  bool abilitata = true;
  std::optional<std::string> scorciatoia;
};
struct SeparatoreMenu {};
using ElementoMenu = std::variant<VoceMenu, SeparatoreMenu>;

struct DefinizioneTray {
  std::string id;
  std::vector<ElementoMenu> menu;
  std::string icona_png;  // PNG bytes; a picture that cannot be decoded fails the build
  std::string tooltip;
  bool menu_con_clic_sinistro = false;
  std::function<void(std::string_view id_voce)> su_menu;
  std::function<void(const EventoTray&)> su_evento;
};

// The running shell. Every operation may be called from any thread: UI work is handed to the
// UI thread and waited for (run at once when already on it).
class Shell {
 public:
  virtual ~Shell() = default;

  // Window operations by label; each tells whether it was carried out.
  virtual bool finestra_esiste(std::string_view etichetta) = 0;
  virtual bool mostra_finestra(std::string_view etichetta) = 0;
  virtual bool ripristina_finestra(std::string_view etichetta) = 0;  // un-minimise
  virtual bool dai_fuoco_finestra(std::string_view etichetta) = 0;
  virtual bool nascondi_finestra(std::string_view etichetta) = 0;

  // Tray icon, kept by the shell under its id for the life of the process.
  virtual std::expected<void, Errore> crea_tray(DefinizioneTray definizione) = 0;
  virtual bool tray_esiste(std::string_view id) = 0;
  virtual bool imposta_icona_tray(std::string_view id, std::string_view png) = 0;
  virtual bool imposta_tooltip_tray(std::string_view id, std::string_view testo) = 0;

  // An event with no payload to the page; failures are ignored.
  virtual void emetti(std::string_view evento) = 0;
  // A desktop notification with title and body only; failures are ignored.
  virtual void notifica(std::string_view titolo, std::string_view corpo) = 0;

  // Runs blocking work on the shell's small pool of worker threads.
  virtual void nel_pool(std::function<void()> lavoro) = 0;
  // Whether the caller is on the UI thread.
  virtual bool su_thread_ui() const = 0;

  // Asks the event loop to exit with the code; the shell then cleans up (the tray icon goes)
  // and ends the process without waiting for background threads. When the request cannot
  // be handed over, the clean-up runs at once and the process ends.
  [[noreturn]] virtual void esci(int codice) = 0;
};

// One embedded page file, Brotli-compressed at build time.
struct FileIncorporato {
  std::string_view percorso;  // exact path, leading "/" included
  std::string_view tipo_mime;
  std::string_view compresso;
};

struct RecordFinestra {
  std::string etichetta;
  std::string pagina_iniziale;
  std::string titolo;
  int larghezza = 0;  // inner size, logical pixels
  int altezza = 0;
  bool centrata = true;
  bool ridimensionabile = true;
  bool massimizzabile = true;
  bool minimizzabile = true;
  bool visibile = true;
};

// Everything about the window and the page that is not code; fixed at build time.
struct ContestoShell {
  std::string nome_prodotto;
  std::string versione;
  std::string identificatore;
  std::string descrizione;
  std::vector<RecordFinestra> finestre;
  std::string politica_sicurezza;
  // By window label, the shell commands that the window's own page may call; a window with no
  // entry, or a page from elsewhere, may call none.
  std::map<std::string, std::vector<std::string>, std::less<>> permessi;
  bool oggetto_globale = true;
  std::vector<FileIncorporato> file;
  std::optional<std::string> icona_finestra_png;  // nullopt: no window icon
};

// What start-up installs into the shell before it runs.
struct ImpostazioniShell {
  // Where the web view keeps its website data (storage, cache); empty: nothing on disk.
  std::string cartella_dati_web;
  // Register the single-instance service; a second start hands over to the running copy.
  bool istanza_singola = true;
  std::function<void(Shell&, std::vector<std::string> argomenti, std::string cartella)>
      su_seconda_istanza;
  // The setup step, run once on the UI thread once the window exists, hidden. An error ends
  // the program with the shell's setup-failure text.
  std::function<std::expected<void, Errore>(Shell&)> preparazione;
  // Gives true to refuse the event's default action (for a close request: the window stays).
  // A close that is not refused hides the window: the shell never destroys one.
  std::function<bool(Shell&, std::string_view etichetta, EventoFinestra)> su_evento_finestra;
  // Gives false when the name matches no command: the shell then rejects the call.
  std::function<bool(Shell&, ChiamataComando)> gestore_comandi;
};

// The built application, ready to run its event loop.
class ApplicazioneShell {
 public:
  virtual ~ApplicazioneShell() = default;
  virtual Shell& shell() = 0;
  // Runs the event loop on the calling (main) thread; the process ends from the loop.
  [[noreturn]] virtual void esegui() = 0;
};

class FabbricaShell {
 public:
  virtual ~FabbricaShell() = default;
  // Builds the application. With the single-instance service registered and another copy
  // running, the arguments are handed over and the result is nullptr: the caller ends with 0.
  virtual std::expected<std::unique_ptr<ApplicazioneShell>, Errore> costruisci(
      const ContestoShell& contesto, ImpostazioniShell impostazioni,
      std::vector<std::string> argomenti) = 0;
};

}  // namespace qoz::piattaforma
