/*
 * Wraps OpenSSL's digest, Base64, random and Ed25519 calls in functions that return text.
 * Firmatario reads its private key once, in the constructor, and the signing methods afterwards
 * only use it. The digest, random and signing functions return an empty string when OpenSSL fails,
 * so callers must check for that.
 */
#include "firme.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "chiave_test.h"

namespace qoz::finti {

namespace {

struct LiberaChiave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LiberaBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberaContesto {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const char* const CIFRE = "0123456789abcdef";

std::string esadecimale(const unsigned char* dati, std::size_t n) {
  std::string testo;
  testo.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xa7 gives "a7".
    testo.push_back(CIFRE[dati[i] >> 4]);
    testo.push_back(CIFRE[dati[i] & 0x0f]);
  }
  return testo;
}

}  // namespace

std::string sha256_esadecimale(std::string_view dati) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int n = 0;
  if (EVP_Digest(dati.data(), dati.size(), digest.data(), &n, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return esadecimale(digest.data(), n);
}

std::string base64(std::string_view dati) {
  // Four characters for each started group of three bytes, plus the zero that EVP_EncodeBlock
  // writes at the end. For 5 bytes that is 4 * 2 + 1 = 9, cut to 8 afterwards.
  std::string testo(4 * ((dati.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(testo.data()),
                                reinterpret_cast<const unsigned char*>(dati.data()),
                                static_cast<int>(dati.size()));
  testo.resize(static_cast<std::size_t>(n));
  return testo;
}

std::string casuale_esadecimale(std::size_t n) {
  std::vector<unsigned char> byte(n);
  if (RAND_bytes(byte.data(), static_cast<int>(n)) != 1) {
    return {};
  }
  return esadecimale(byte.data(), n);
}

struct Firmatario::Chiave {
  std::unique_ptr<EVP_PKEY, LiberaChiave> privata;
};

Firmatario::Firmatario() : chiave_(std::make_unique<Chiave>()) {
  std::unique_ptr<BIO, LiberaBio> bio(
      BIO_new_mem_buf(CHIAVE_PRIVATA_TEST.data(), static_cast<int>(CHIAVE_PRIVATA_TEST.size())));
  if (bio) {
    chiave_->privata.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  // A key of another type is dropped, so valido() also vouches for Ed25519, whose sizes the fixed
  // buffers of firma and chiave_pubblica rely on.
  if (chiave_->privata && EVP_PKEY_get_id(chiave_->privata.get()) != EVP_PKEY_ED25519) {
    chiave_->privata.reset();
  }
}

// Defined here because unique_ptr needs the complete Chiave to delete it.
Firmatario::~Firmatario() = default;

bool Firmatario::valido() const { return chiave_->privata != nullptr; }

std::string Firmatario::firma(std::string_view messaggio) const {
  if (!valido()) {
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, LiberaContesto> contesto(EVP_MD_CTX_new());
  if (!contesto ||
      EVP_DigestSignInit(contesto.get(), nullptr, nullptr, nullptr, chiave_->privata.get()) != 1) {
    return {};
  }
  std::array<unsigned char, 64> firma{};
  // Goes in as the room available and comes back as the signature's length.
  std::size_t n = firma.size();
  if (EVP_DigestSign(contesto.get(), firma.data(), &n,
                     reinterpret_cast<const unsigned char*>(messaggio.data()),
                     messaggio.size()) != 1) {
    return {};
  }
  return base64(std::string_view(reinterpret_cast<const char*>(firma.data()), n));
}

std::string Firmatario::chiave_pubblica() const {
  if (!valido()) {
    return {};
  }
  std::array<unsigned char, 32> chiave{};
  std::size_t n = chiave.size();
  if (EVP_PKEY_get_raw_public_key(chiave_->privata.get(), chiave.data(), &n) != 1) {
    return {};
  }
  return base64(std::string_view(reinterpret_cast<const char*>(chiave.data()), n));
}

}  // namespace qoz::finti
