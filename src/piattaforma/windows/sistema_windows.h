// The Windows adapter of the system port, on the wide API.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/sistema.h"

namespace qoz::piattaforma::os_windows {

// The registry roots the machine facts are read under; tests point both at a key of their own.
struct RadiciRegistro {
  HKEY macchina = HKEY_LOCAL_MACHINE;
  HKEY utente = HKEY_CURRENT_USER;
};

// Environment, files and data protection: sistema_windows_file.cpp; browser and installer
// start: sistema_windows_processi.cpp; machine facts: sistema_windows_macchina.cpp.
class SistemaWindows final : public Sistema {
 public:
  SistemaWindows() = default;
  explicit SistemaWindows(RadiciRegistro radici) : radici_(radici) {}

  std::optional<std::string> variabile(std::string_view nome) const override;
  std::optional<std::filesystem::path> cartella_dati_locali() const override;

  std::expected<std::string, Errore> leggi_file(const std::filesystem::path& p) const override;
  std::expected<void, Errore> scrivi_file(const std::filesystem::path& p,
                                          std::string_view byte) override;
  std::expected<void, Errore> rinomina(const std::filesystem::path& da,
                                       const std::filesystem::path& a) override;
  std::expected<void, Errore> crea_cartelle(const std::filesystem::path& p) override;
  std::expected<void, Errore> rimuovi_file(const std::filesystem::path& p) override;
  std::expected<void, Errore> rimuovi_albero(const std::filesystem::path& p) override;

  std::expected<std::string, Errore> proteggi(std::string_view dati) override;
  std::optional<std::string> sproteggi(std::string_view dati) override;

  std::expected<void, Errore> apri_indirizzo(const std::string& indirizzo) override;
  std::expected<void, Errore> avvia_installatore(
      const std::filesystem::path& file, const std::vector<std::string>& argomenti) override;

  // Windows has no host name apart from COMPUTERNAME, which the agent reads itself: nullopt.
  std::optional<std::string> nome_host() const override;
  std::optional<InfoSistema> info_sistema() const override;
  std::optional<std::string> nome_processore() const override;
  std::optional<std::uint64_t> memoria_totale_byte() const override;
  std::optional<std::vector<VoceDisinstallazione>> voci_disinstallazione() const override;

 private:
  RadiciRegistro radici_;
};

// One argument as CommandLineToArgvW reads it back: quoted when empty or when it holds a
// space, a tab, a line feed, a vertical tab or a quote, with backslashes doubled before a quote.
std::wstring argomento_quotato(std::wstring_view argomento, bool sempre = false);

// A text value of an open key (string, expandable string as stored, multi-string with its
// inner NULs as line feeds; trailing NULs removed; unpaired surrogates as U+FFFD); nullopt for
// any other type, a missing value or a read error.
std::optional<std::string> testo_registro(HKEY chiave, const wchar_t* nome);

}  // namespace qoz::piattaforma::os_windows
