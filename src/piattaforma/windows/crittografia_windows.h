// The Windows adapter of the cryptography port: digests through BCrypt, Ed25519 of our own
// (ed25519.h) with the SHA-512 of BCrypt.
#pragma once

#include "piattaforma/crittografia.h"

namespace qoz::piattaforma::os_windows {

class CrittografiaWindows final : public Crittografia {
 public:
  // Empty only when the system's provider fails.
  std::string sha256_esadecimale(std::string_view dati) const override;
  bool verifica_ed25519(std::string_view chiave, std::string_view firma,
                        std::string_view messaggio) const override;
};

}  // namespace qoz::piattaforma::os_windows
