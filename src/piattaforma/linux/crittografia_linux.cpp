/*
 * Computes SHA-256 digests and checks Ed25519 signatures with OpenSSL's EVP calls, keeping no
 * state between them. A library failure becomes an empty string or false, and the thread's error
 * queue is then emptied so that later OpenSSL calls do not find stale entries.
 */
#include "piattaforma/linux/crittografia_linux.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace qoz::piattaforma::os_linux {
namespace {

const unsigned char* byte_di(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string CrittografiaLinux::sha256_esadecimale(std::string_view dati) const {
  static constexpr char kEsa[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int lunghezza = 0;
  if (EVP_Digest(dati.data(), dati.size(), digest, &lunghezza, EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  std::string out;
  out.reserve(2 * lunghezza);
  for (unsigned int i = 0; i < lunghezza; ++i) {
    // The high half comes first: byte 0xA7 gives "a7", so 32 bytes become 64 characters.
    out += kEsa[digest[i] >> 4];
    out += kEsa[digest[i] & 0x0F];
  }
  return out;
}

bool CrittografiaLinux::verifica_ed25519(std::string_view chiave, std::string_view firma,
                                         std::string_view messaggio) const {
  if (chiave.size() != 32 || firma.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pubblica(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, byte_di(chiave), chiave.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The chain stops at the first failure, so a null key or context is never used. The digest type
  // stays null because Ed25519 hashes the message itself.
  const bool valida =
      pubblica && ctx &&
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pubblica.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), byte_di(firma), firma.size(), byte_di(messaggio),
                       messaggio.size()) == 1;
  ERR_clear_error();
  return valida;
}

}  // namespace qoz::piattaforma::os_linux
