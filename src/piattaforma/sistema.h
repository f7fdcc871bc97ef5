// The system port: environment, known folders, files, data protection, processes and the
// machine facts that the agent reads from the operating system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/errore.h"

namespace qoz::piattaforma {

// Facts of the installed operating system (on Windows the CurrentVersion key).
struct InfoSistema {
  std::optional<std::string> nome_prodotto;          // ProductName
  std::optional<std::string> build_corrente;         // CurrentBuild
  std::optional<std::string> versione_visualizzata;  // DisplayVersion
};

// One per-user uninstall entry; absent values are nullopt.
struct VoceDisinstallazione {
  std::string chiave;                                // the entry's key name
  std::optional<std::string> editore;                // Publisher
  std::optional<std::string> nome_visualizzato;      // DisplayName
  std::optional<std::string> versione_visualizzata;  // DisplayVersion
};

// May be called from any thread, also concurrently; each call is independent of the others
// (concurrent writes of one file are the caller's to order).
class Sistema {
 public:
  virtual ~Sistema() = default;

  // The variable's value, read anew at every call; nullopt when it is not set or its
  // value is not valid UTF-8. An empty value is a value.
  virtual std::optional<std::string> variabile(std::string_view nome) const = 0;

  // The per-user local data folder (Windows: LocalAppData); nullopt when it cannot be had.
  virtual std::optional<std::filesystem::path> cartella_dati_locali() const = 0;

  // Files. Reads give the whole content of a regular file as bytes; anything else (a folder, a
  // FIFO, a device) is an error, found without waiting.
  virtual std::expected<std::string, Errore> leggi_file(const std::filesystem::path& p) const = 0;
  // Creates or truncates the file and writes the bytes in one piece.
  virtual std::expected<void, Errore> scrivi_file(const std::filesystem::path& p,
                                                  std::string_view byte) = 0;
  // Renames, replacing an existing target.
  virtual std::expected<void, Errore> rinomina(const std::filesystem::path& da,
                                               const std::filesystem::path& a) = 0;
  // Creates the folder and its missing parents; an existing folder is fine.
  virtual std::expected<void, Errore> crea_cartelle(const std::filesystem::path& p) = 0;
  // Removes one file.
  virtual std::expected<void, Errore> rimuovi_file(const std::filesystem::path& p) = 0;
  // Removes a folder with everything in it, never following links inside it.
  virtual std::expected<void, Errore> rimuovi_albero(const std::filesystem::path& p) = 0;

  // Data protection for the current user. proteggi gives the bytes to store;
  // sproteggi gives the original bytes back, or nullopt for bytes that were not made by
  // proteggi for this user or are damaged.
  virtual std::expected<std::string, Errore> proteggi(std::string_view dati) = 0;
  virtual std::optional<std::string> sproteggi(std::string_view dati) = 0;

  // Opens an address in the user's default browser: started, not waited for, no shell.
  virtual std::expected<void, Errore> apri_indirizzo(const std::string& indirizzo) = 0;
  // Starts a saved installer directly with the given arguments: not waited for, no shell.
  virtual std::expected<void, Errore> avvia_installatore(
      const std::filesystem::path& file, const std::vector<std::string>& argomenti) = 0;

  // Machine facts. Each gives nullopt where the fact cannot be read.
  virtual std::optional<std::string> nome_host() const = 0;
  virtual std::optional<InfoSistema> info_sistema() const = 0;  // nullopt: no facts at all
  virtual std::optional<std::string> nome_processore() const = 0;
  virtual std::optional<std::uint64_t> memoria_totale_byte() const = 0;
  // The per-user uninstall entries in enumeration order; nullopt when there are none to open.
  virtual std::optional<std::vector<VoceDisinstallazione>> voci_disinstallazione() const = 0;
};

}  // namespace qoz::piattaforma
