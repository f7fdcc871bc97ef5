// A window shell for tests: windows and trays held in memory, every call recorded, and a
// factory that hands over, fails or "runs" on demand. Ending the process is replaced by
// exceptions that only tests catch: esci throws UscitaFinta, esegui throws EsecuzioneFinta
// once the setup step has run.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "piattaforma/shell.h"

namespace qoz::finti {

struct UscitaFinta {
  int codice;
};
struct EsecuzioneFinta {};

// An answer handle that records every answer it is given, in order.
class RispostaFinta final : public piattaforma::RispostaComando {
 public:
  struct Esito {
    bool risolta;
    nlohmann::json valore;
    bool operator==(const Esito&) const = default;
  };
  void risolvi(nlohmann::json valore) override;
  void rifiuta(nlohmann::json valore) override;
  std::vector<Esito> esiti() const;

 private:
  mutable std::mutex m_;
  std::vector<Esito> esiti_;
};

struct FinestraFinta {
  bool visibile = false;
  bool minimizzata = false;
  bool a_fuoco = false;
};

struct TrayFinto {
  piattaforma::DefinizioneTray definizione;
  std::string icona_png;
  std::string tooltip;
};

class ShellFinta final : public piattaforma::Shell {
 public:
  using Errore = piattaforma::Errore;

  // Every call in order, as "<operation> <argument>", e.g. "mostra_finestra principale".
  std::vector<std::string> chiamate() const;
  void azzera_chiamate();

  // Windows by label; a label never added does not exist.
  void aggiungi_finestra(const std::string& etichetta, FinestraFinta finestra = {});
  std::optional<FinestraFinta> finestra(std::string_view etichetta) const;
  void minimizza(std::string_view etichetta);

  std::optional<TrayFinto> tray(std::string_view id) const;
  // Runs the handlers of a built tray as the shell would, on the calling thread.
  void evento_tray(std::string_view id, const piattaforma::EventoTray& evento);
  void menu_tray(std::string_view id, std::string_view voce);

  std::vector<std::string> eventi() const;
  std::vector<std::pair<std::string, std::string>> notifiche() const;
  std::optional<int> codice_uscita() const;

  // Failures: crea_tray gives this error; pictures this predicate refuses do not decode
  // (by default an empty picture).
  std::optional<Errore> guasto_crea_tray;
  std::function<bool(std::string_view png)> png_decodificabile = [](std::string_view png) {
    return !png.empty();
  };

  bool finestra_esiste(std::string_view etichetta) override;
  bool mostra_finestra(std::string_view etichetta) override;
  bool ripristina_finestra(std::string_view etichetta) override;
  bool dai_fuoco_finestra(std::string_view etichetta) override;
  bool nascondi_finestra(std::string_view etichetta) override;
  std::expected<void, Errore> crea_tray(piattaforma::DefinizioneTray definizione) override;
  bool tray_esiste(std::string_view id) override;
  bool imposta_icona_tray(std::string_view id, std::string_view png) override;
  bool imposta_tooltip_tray(std::string_view id, std::string_view testo) override;
  void emetti(std::string_view evento) override;
  void notifica(std::string_view titolo, std::string_view corpo) override;
  // Runs the work at once on the calling thread; while trattieni_pool is true, keeps it for
  // esegui_pool (which runs what is kept, in order) or scarta_pool (which drops it unrun).
  void nel_pool(std::function<void()> lavoro) override;
  std::atomic<bool> trattieni_pool{false};
  std::size_t esegui_pool();
  void scarta_pool();
  bool su_thread_ui() const override;
  // Records the code and throws UscitaFinta.
  [[noreturn]] void esci(int codice) override;

 private:
  void registra(std::string_view operazione, std::string_view argomento);
  template <class F>
  bool con_finestra(std::string_view operazione, std::string_view etichetta, F cambia);

  mutable std::mutex m_;
  std::vector<std::string> chiamate_;
  std::map<std::string, FinestraFinta, std::less<>> finestre_;
  std::map<std::string, TrayFinto, std::less<>> tray_;
  std::vector<std::string> eventi_;
  std::vector<std::pair<std::string, std::string>> notifiche_;
  std::optional<int> codice_uscita_;
  std::deque<std::function<void()>> pool_;
};

class FabbricaShellFinta final : public piattaforma::FabbricaShell {
 public:
  using Errore = piattaforma::Errore;

  // The shell every built application uses.
  ShellFinta shell;
  // costruisci fails with this error.
  std::optional<Errore> guasto;
  // Another copy runs: with the single-instance service asked for, costruisci hands the
  // arguments over (recorded in consegnati) and gives nullptr.
  bool altra_copia = false;
  // esegui runs the setup step (turn off where it would touch a real state folder).
  bool esegui_preparazione = true;

  // What the last costruisci was given.
  int costruzioni = 0;
  std::optional<piattaforma::ContestoShell> contesto;
  std::optional<piattaforma::ImpostazioniShell> impostazioni;
  std::vector<std::string> argomenti;
  std::vector<std::vector<std::string>> consegnati;
  // The setup step's result, once esegui has run it.
  std::optional<std::expected<void, Errore>> esito_preparazione;

  // esegui: creates the context's windows (hidden unless the record says visible), runs the
  // setup step, then throws EsecuzioneFinta.
  std::expected<std::unique_ptr<piattaforma::ApplicazioneShell>, Errore> costruisci(
      const piattaforma::ContestoShell& contesto, piattaforma::ImpostazioniShell impostazioni,
      std::vector<std::string> argomenti) override;
};

}  // namespace qoz::finti
