// The Linux adapter of the start-at-log-on port: an XDG autostart entry <identifier>.desktop
// that starts the program with "--nascosto". The machine-wide folder (first of
// $XDG_CONFIG_DIRS, default /etc/xdg, + /autostart) is tried first, the per-user one
// ($XDG_CONFIG_HOME or ~/.config, + /autostart) when access there is denied.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "piattaforma/avvio_automatico.h"

namespace qoz::piattaforma::os_linux {

// The file operations the adapter uses; each gives 0 or an errno value. Tests replace them.
struct OperazioniAvvio {
  std::function<int(const std::filesystem::path&)> crea_cartelle;
  std::function<int(const std::filesystem::path&, std::string_view)> scrivi;
  std::function<int(const std::filesystem::path&)> rimuovi;
  // The running program's path, or an errno value. Called once, by the adapter's constructor.
  std::function<std::expected<std::string, int>()> percorso_programma;

  // The real ones: mkdir -p, create-or-truncate and write, unlink, percorso_da_collegamento
  // of /proc/self/exe.
  static OperazioniAvvio di_sistema();
};

// The program's path is taken once, when the adapter is built (at start-up), so that a later
// update that replaces the program file does not change what is written.
class AvvioAutomaticoLinux final : public AvvioAutomatico {
 public:
  AvvioAutomaticoLinux(std::string identificatore, std::string nome,
                       OperazioniAvvio operazioni = OperazioniAvvio::di_sistema());

  std::expected<void, Errore> abilita() override;
  std::expected<void, Errore> disabilita() override;

  // The folders as the environment gives them now; the per-user one is empty when neither
  // XDG_CONFIG_HOME nor HOME gives an absolute path.
  static std::filesystem::path cartella_di_sistema();
  static std::filesystem::path cartella_utente();
  // The entry's text for the program at `programma`; nullopt when the path cannot be written.
  std::optional<std::string> voce(std::string_view programma) const;

 private:
  std::string nome_file() const { return identificatore_ + ".desktop"; }

  std::string identificatore_;
  std::string nome_;
  OperazioniAvvio op_;
  std::expected<std::string, int> programma_;
};

// The target of a link to a running program (/proc/self/exe). When the kernel marks the file
// as removed (" (deleted)"), the path without the mark if a regular executable file stands
// there now (the replacement), otherwise ENOENT.
std::expected<std::string, int> percorso_da_collegamento(const std::filesystem::path& collegamento);

// One argument of an Exec line: "%" doubled, quoted and escaped when it holds a reserved
// character, then escaped as a desktop-entry string value. nullopt when it cannot be written
// (not UTF-8, or a control character other than tab, line feed and carriage return).
std::optional<std::string> argomento_exec(std::string_view argomento);

}  // namespace qoz::piattaforma::os_linux
