// Placeholder until the process adapter lands.
#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::linux {
std::expected<void, Errore> SistemaLinux::apri_indirizzo(const std::string&) {
  return std::unexpected("non disponibile");
}
std::expected<void, Errore> SistemaLinux::avvia_installatore(const std::filesystem::path&,
                                                             const std::vector<std::string>&) {
  return std::unexpected("non disponibile");
}
}  // namespace qoz::piattaforma::linux
