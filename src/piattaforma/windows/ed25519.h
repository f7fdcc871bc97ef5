// Ed25519 verification (RFC 8032, pure) on the agent's own field arithmetic: Windows has no
// Ed25519 in its cryptography API. Variable time: every input is public.
#pragma once

#include <cstdint>
#include <span>

namespace qoz::piattaforma::os_windows {

// The check of the Linux adapter: S must be below L, the key is decoded without refusing
// non-canonical or small-order points, [S]B - [k]A is encoded and compared with R as bytes,
// no cofactor. `hash` is SHA-512(R || A || message).
bool ed25519_verifica(std::span<const std::uint8_t, 32> chiave,
                      std::span<const std::uint8_t, 64> firma,
                      std::span<const std::uint8_t, 64> hash);

}  // namespace qoz::piattaforma::os_windows
