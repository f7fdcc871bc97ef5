// Digests and Ed25519 signatures of the development server, on OpenSSL, with the test key.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qoz::finti {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_esadecimale(std::string_view dati);
// Standard Base64 with "=" padding.
std::string base64(std::string_view dati);
// `n` random bytes as lower-case hexadecimal digits.
std::string casuale_esadecimale(std::size_t n);

// Signs with the test release key built into the server (its private half is public).
class Firmatario {
 public:
  Firmatario();
  ~Firmatario();
  Firmatario(const Firmatario&) = delete;
  Firmatario& operator=(const Firmatario&) = delete;

  // False when the built-in key could not be loaded; then nothing is signed.
  bool valido() const;

  // Base64 of the pure Ed25519 signature of `messaggio`.
  std::string firma(std::string_view messaggio) const;
  // Base64 of the 32-byte public key.
  std::string chiave_pubblica() const;

 private:
  struct Chiave;
  std::unique_ptr<Chiave> chiave_;
};

}  // namespace qoz::finti
