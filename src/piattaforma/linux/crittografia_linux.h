// The Linux adapter of the cryptography port, on OpenSSL 3 libcrypto.
#pragma once

#include "piattaforma/crittografia.h"

namespace qoz::piattaforma::os_linux {

class CrittografiaLinux final : public Crittografia {
 public:
  // Empty only when the library itself fails.
  std::string sha256_esadecimale(std::string_view dati) const override;
  // OpenSSL's check: S must be canonical, R is compared as bytes, no cofactor.
  bool verifica_ed25519(std::string_view chiave, std::string_view firma,
                        std::string_view messaggio) const override;
};

}  // namespace qoz::piattaforma::os_linux
