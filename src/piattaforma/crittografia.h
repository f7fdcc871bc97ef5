// The cryptography port: digests and signature verification.
#pragma once

#include <string>
#include <string_view>

namespace qoz::piattaforma {

// May be called from any thread, also concurrently: it holds no state.
class Crittografia {
 public:
  virtual ~Crittografia() = default;
  // SHA-256 as 64 lower-case hexadecimal digits.
  virtual std::string sha256_esadecimale(std::string_view dati) const = 0;
  // Pure Ed25519 (RFC 8032) verification; chiave must be 32 bytes and firma 64 bytes,
  // otherwise the answer is false.
  virtual bool verifica_ed25519(std::string_view chiave, std::string_view firma,
                                std::string_view messaggio) const = 0;
};

}  // namespace qoz::piattaforma
