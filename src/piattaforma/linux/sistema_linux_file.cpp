// Placeholder until the environment, file and data-protection adapter lands.
#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::linux {
std::optional<std::string> SistemaLinux::variabile(std::string_view) const { return std::nullopt; }
std::optional<std::filesystem::path> SistemaLinux::cartella_dati_locali() const { return std::nullopt; }
std::expected<std::string, Errore> SistemaLinux::leggi_file(const std::filesystem::path&) const {
  return std::unexpected("non disponibile");
}
std::expected<void, Errore> SistemaLinux::scrivi_file(const std::filesystem::path&, std::string_view) {
  return std::unexpected("non disponibile");
}
std::expected<void, Errore> SistemaLinux::rinomina(const std::filesystem::path&, const std::filesystem::path&) {
  return std::unexpected("non disponibile");
}
std::expected<void, Errore> SistemaLinux::crea_cartelle(const std::filesystem::path&) {
  return std::unexpected("non disponibile");
}
std::expected<void, Errore> SistemaLinux::rimuovi_file(const std::filesystem::path&) {
  return std::unexpected("non disponibile");
}
std::expected<void, Errore> SistemaLinux::rimuovi_albero(const std::filesystem::path&) {
  return std::unexpected("non disponibile");
}
std::expected<std::string, Errore> SistemaLinux::proteggi(std::string_view) {
  return std::unexpected("non disponibile");
}
std::optional<std::string> SistemaLinux::sproteggi(std::string_view) { return std::nullopt; }
}  // namespace qoz::piattaforma::linux
