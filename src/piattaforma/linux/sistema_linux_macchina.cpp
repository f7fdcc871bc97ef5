// Placeholder until the machine-facts adapter lands.
#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::linux {
std::optional<std::string> SistemaLinux::nome_host() const { return std::nullopt; }
std::optional<InfoSistema> SistemaLinux::info_sistema() const { return std::nullopt; }
std::optional<std::string> SistemaLinux::nome_processore() const { return std::nullopt; }
std::optional<std::uint64_t> SistemaLinux::memoria_totale_byte() const { return std::nullopt; }
std::optional<std::vector<VoceDisinstallazione>> SistemaLinux::voci_disinstallazione() const {
  return std::nullopt;
}
}  // namespace qoz::piattaforma::linux
