/*
 * Computes SHA-256 as hexadecimal text and prepares Ed25519 checks. Both public methods go through
 * digest(), which feeds the pieces to one BCrypt hash in the order given, using a provider handle
 * kept for the whole run. For a signature the resulting SHA-512 is passed on to
 * ed25519_verifica(), which does the curve arithmetic.
 */
#include "piattaforma/windows/crittografia_windows.h"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "piattaforma/windows/ed25519.h"

namespace qoz::piattaforma::os_windows {
namespace {

// The provider of one algorithm, opened once for the whole run; it may be shared by threads.
BCRYPT_ALG_HANDLE algoritmo(const wchar_t* nome) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, nome, nullptr, 0))) return nullptr;
  return h;
}

BCRYPT_ALG_HANDLE sha256() {
  // The static is set on the first call, under the language's own locking. A failed opening is
  // kept too: the handle then stays null and digest() gives nullopt for the rest of the run.
  static const BCRYPT_ALG_HANDLE h = algoritmo(BCRYPT_SHA256_ALGORITHM);
  return h;
}

BCRYPT_ALG_HANDLE sha512() {
  static const BCRYPT_ALG_HANDLE h = algoritmo(BCRYPT_SHA512_ALGORITHM);
  return h;
}

// One digest of the pieces in turn.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> digest(BCRYPT_ALG_HANDLE provider,
                                                  std::initializer_list<std::string_view> pezzi) {
  std::array<std::uint8_t, N> out{};
  BCRYPT_HASH_HANDLE h = nullptr;
  if (provider == nullptr) return std::nullopt;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &h, nullptr, 0, nullptr, 0, 0))) {
    return std::nullopt;
  }
  bool riuscito = true;
  for (std::string_view pezzo : pezzi) {
    while (riuscito && !pezzo.empty()) {
      // BCryptHashData takes a 32-bit length, so a long piece goes in steps of at most 1 GiB: 2.5
      // GiB takes three calls.
      const auto n = static_cast<ULONG>(std::min<std::size_t>(pezzo.size(), 1u << 30));
      auto* dati = reinterpret_cast<PUCHAR>(const_cast<char*>(pezzo.data()));
      riuscito = BCRYPT_SUCCESS(BCryptHashData(h, dati, n, 0));
      pezzo.remove_prefix(n);
    }
  }
  // A failure skips the remaining calls but still reaches the destroy below, so the hash handle is
  // released on both paths.
  riuscito = riuscito && BCRYPT_SUCCESS(BCryptFinishHash(h, out.data(), N, 0));
  BCryptDestroyHash(h);
  if (!riuscito) return std::nullopt;
  return out;
}

}  // namespace

std::string CrittografiaWindows::sha256_esadecimale(std::string_view dati) const {
  const auto d = digest<32>(sha256(), {dati});
  if (!d) return {};
  constexpr char cifre[] = "0123456789abcdef";
  std::string esa;
  esa.reserve(64);
  for (const std::uint8_t b : *d) {
    esa.push_back(cifre[b >> 4]);
    esa.push_back(cifre[b & 0x0F]);
  }
  return esa;
}

bool CrittografiaWindows::verifica_ed25519(std::string_view chiave, std::string_view firma,
                                           std::string_view messaggio) const {
  // The sizes must be tested first: the fixed-size spans below are built from bare pointers.
  if (chiave.size() != 32 || firma.size() != 64) return false;
  const auto k = digest<64>(sha512(), {firma.substr(0, 32), chiave, messaggio});
  if (!k) return false;
  const auto* c = reinterpret_cast<const std::uint8_t*>(chiave.data());
  const auto* f = reinterpret_cast<const std::uint8_t*>(firma.data());
  return ed25519_verifica(std::span<const std::uint8_t, 32>(c, 32),
                          std::span<const std::uint8_t, 64>(f, 64), *k);
}

}  // namespace qoz::piattaforma::os_windows
