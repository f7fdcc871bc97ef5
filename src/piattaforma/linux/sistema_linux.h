// The Linux adapter of the system port.
#pragma once

#include <utility>

#include "piattaforma/sistema.h"

namespace qoz::piattaforma::os_linux {

// Files the machine facts are read from; tests point them at fixtures.
struct PercorsiMacchina {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path os_release_riserva = "/usr/lib/os-release";  // when the first is missing
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
};

// Environment, files and data protection: sistema_linux_file.cpp; browser and installer
// start: sistema_linux_processi.cpp; machine facts: sistema_linux_macchina.cpp.
class SistemaLinux final : public Sistema {
 public:
  SistemaLinux() = default;
  explicit SistemaLinux(PercorsiMacchina percorsi) : percorsi_(std::move(percorsi)) {}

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

  std::optional<std::string> nome_host() const override;
  std::optional<InfoSistema> info_sistema() const override;
  std::optional<std::string> nome_processore() const override;
  std::optional<std::uint64_t> memoria_totale_byte() const override;
  std::optional<std::vector<VoceDisinstallazione>> voci_disinstallazione() const override;

 private:
  PercorsiMacchina percorsi_;
};

// "<strerror text> (os error <errno>)"
std::string testo_errore_os(int numero);

}  // namespace qoz::piattaforma::os_linux
