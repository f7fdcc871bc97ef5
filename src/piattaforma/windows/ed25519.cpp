/*
 * Decides whether an Ed25519 signature matches a key and a ready-made SHA-512 hash.
 * ed25519_verifica() decodes the key to a point, reduces the hash modulo L, computes [S]B - [k]A
 * with multiplo() and aggiungi(), and compares the encoded result with the first half of the
 * signature. Below the points lies arithmetic modulo p = 2^255 - 19, whose results pass through
 * riporta() to keep the limbs small enough for the next operation. Curve constants and the base
 * point are computed on first use and then shared read-only.
 */
#include "piattaforma/windows/ed25519.h"

#include <array>
#include <optional>

namespace qoz::piattaforma::os_windows {
namespace {

// __int128 is a compiler extension; __extension__ keeps pedantic builds from warning about it.
__extension__ using u128 = unsigned __int128;
using u64 = std::uint64_t;
using Byte32 = std::array<std::uint8_t, 32>;

// An element of GF(2^255 - 19) in five limbs of 51 bits, each kept below 2^52.
using Fe = std::array<u64, 5>;
constexpr u64 M51 = (u64{1} << 51) - 1;

Fe riporta(Fe a) {
  for (int giro = 0; giro < 2; ++giro) {
    for (std::size_t i = 0; i < 4; ++i) {
      a[i + 1] += a[i] >> 51;
      a[i] &= M51;
    }
    // 2^255 is 19 modulo p, so what overflows the top limb comes back into the lowest times 19: a
    // carry of 1 out of a[4] adds 19 to a[0]. The second round absorbs the carry this may cause.
    a[0] += 19 * (a[4] >> 51);
    a[4] &= M51;
  }
  return a;
}

Fe fe(u64 n) { return riporta(Fe{n, 0, 0, 0, 0}); }

Fe somma(const Fe& a, const Fe& b) {
  Fe r;
  for (std::size_t i = 0; i < 5; ++i) r[i] = a[i] + b[i];
  return riporta(r);
}

// a - b as a + 4p - b, so that no limb goes below zero.
Fe differenza(const Fe& a, const Fe& b) {
  Fe r;
  // The limbs of 4p are 2^53 - 76 and four times 2^53 - 4, larger than a limb of b below 2^52, so
  // the unsigned subtraction cannot wrap.
  r[0] = a[0] + 4 * (M51 - 18) - b[0];
  for (std::size_t i = 1; i < 5; ++i) r[i] = a[i] + 4 * M51 - b[i];
  return riporta(r);
}

Fe prodotto(const Fe& a, const Fe& b) {
  // Limb products of weight 2^255 and up fold back times 19, applied to b beforehand. With limbs
  // below 2^52 each product stays under 2^109, and five of them fit easily in 128 bits.
  const u64 b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
  const auto m = [](u64 x, u64 y) { return static_cast<u128>(x) * y; };
  std::array<u128, 5> r{
      m(a[0], b[0]) + m(a[1], b4) + m(a[2], b3) + m(a[3], b2) + m(a[4], b1),
      m(a[0], b[1]) + m(a[1], b[0]) + m(a[2], b4) + m(a[3], b3) + m(a[4], b2),
      m(a[0], b[2]) + m(a[1], b[1]) + m(a[2], b[0]) + m(a[3], b4) + m(a[4], b3),
      m(a[0], b[3]) + m(a[1], b[2]) + m(a[2], b[1]) + m(a[3], b[0]) + m(a[4], b4),
      m(a[0], b[4]) + m(a[1], b[3]) + m(a[2], b[2]) + m(a[3], b[1]) + m(a[4], b[0]),
  };
  Fe out;
  for (std::size_t i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 51;
    out[i] = static_cast<u64>(r[i]) & M51;
  }
  const u128 alto = r[4] >> 51;
  out[4] = static_cast<u64>(r[4]) & M51;
  // The folded carry can be wider than 51 bits, so its low part goes to limb 0 and the rest to
  // limb 1.
  out[0] += static_cast<u64>(alto * 19 & M51);
  out[1] += static_cast<u64>(alto * 19 >> 51);
  return riporta(out);
}

Fe opposto(const Fe& a) { return differenza(Fe{}, a); }

// a to the power of the 255-bit exponent given little-endian.
Fe potenza(const Fe& a, const Byte32& esponente) {
  // Square and multiply from the top bit down; an exponent of zero gives 1.
  Fe r = fe(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = prodotto(r, r);
    if ((esponente[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) r = prodotto(r, a);
  }
  return r;
}

// 2^255 - 19 - c for small c, little-endian.
Byte32 p_meno(std::uint8_t c) {
  Byte32 e;
  e.fill(0xFF);
  e[31] = 0x7F;
  // The lowest byte of p is 0xED, so c must not exceed 0xED or a borrow would be lost.
  e[0] = static_cast<std::uint8_t>(0xED - c);
  return e;
}

// Gives the one encoding below p. Limbs alone are not unique (p and 0 are the same element), so
// comparisons and the sign test go through here.
Byte32 in_byte(Fe a) {
  // Carried until every limb fits in 51 bits.
  for (;;) {
    a = riporta(a);
    bool fatto = true;
    for (const u64 x : a) fatto = fatto && x <= M51;
    if (fatto) break;
  }
  // a < 2^255 + a little; subtract p once when a >= p.
  u64 q = (a[0] + 19) >> 51;
  // q ends as 1 exactly when a + 19 reaches 2^255, that is when a >= p. For a = p the carry runs
  // through all the limbs, 19 is added, bit 255 is dropped below, and 0 remains.
  for (std::size_t i = 1; i < 5; ++i) q = (a[i] + q) >> 51;
  a[0] += 19 * q;
  for (std::size_t i = 0; i < 4; ++i) {
    a[i + 1] += a[i] >> 51;
    a[i] &= M51;
  }
  a[4] &= M51;
  Byte32 out{};
  u128 accumulo = 0;
  int bit = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    accumulo |= static_cast<u128>(a[i]) << bit;
    bit += 51;
    while (bit >= 8 && k < 32) {
      out[k++] = static_cast<std::uint8_t>(accumulo & 0xFF);
      accumulo >>= 8;
      bit -= 8;
    }
  }
  // Five limbs hold 255 bits: 31 full bytes and 7 bits, which are written here as the last byte.
  while (k < 32) {
    out[k++] = static_cast<std::uint8_t>(accumulo & 0xFF);
    accumulo >>= 8;
  }
  return out;
}

// The low 255 bits, taken modulo p as they stand (a value of p or more is not refused).
Fe da_byte(std::span<const std::uint8_t, 32> s) {
  Fe r{};
  for (int bit = 0; bit < 255; ++bit) {
    if ((s[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) {
      r[static_cast<std::size_t>(bit / 51)] |= u64{1} << (bit % 51);
    }
  }
  return r;
}

bool zero(const Fe& a) {
  const Byte32 b = in_byte(a);
  for (const auto x : b) {
    if (x != 0) return false;
  }
  return true;
}

// The sign of an element is the low bit of its reduced value: for nonzero a, exactly one of a and
// p - a is odd.
bool negativo(const Fe& a) { return (in_byte(a)[0] & 1) != 0; }

struct Costanti {
  Fe d;
  Fe d2;
  Fe radice_meno_uno;
};

const Costanti& costanti() {
  static const Costanti c = [] {
    Costanti k;
    // d = -121665/121666; raising to p - 2 is the inverse modulo p, by Fermat.
    k.d = opposto(prodotto(fe(121665), potenza(fe(121666), p_meno(2))));
    k.d2 = somma(k.d, k.d);
    Byte32 e = p_meno(1);  // (p - 1) / 4 = 2^253 - 5
    e.fill(0xFF);
    e[0] = 0xFB;
    e[31] = 0x1F;
    // 2 is not a square modulo p, so 2^((p-1)/4) squares to -1.
    k.radice_meno_uno = potenza(fe(2), e);
    return k;
  }();
  return c;
}

// Extended coordinates on -x^2 + y^2 = 1 + d x^2 y^2.
struct Punto {
  // The affine point is (x/z, y/z), and t must equal x*y/z; aggiungi() relies on it and keeps it.
  Fe x, y, z, t;
};

Punto identita() { return {Fe{}, fe(1), fe(1), Fe{}}; }

// The complete addition: it also doubles.
Punto aggiungi(const Punto& p, const Punto& q) {
  const Fe a = prodotto(differenza(p.y, p.x), differenza(q.y, q.x));
  const Fe b = prodotto(somma(p.y, p.x), somma(q.y, q.x));
  const Fe c = prodotto(prodotto(p.t, costanti().d2), q.t);
  const Fe d = prodotto(somma(p.z, p.z), q.z);
  const Fe e = differenza(b, a), f = differenza(d, c), g = somma(d, c), h = somma(b, a);
  return {prodotto(e, f), prodotto(g, h), prodotto(f, g), prodotto(e, h)};
}

// Double and add from the top bit; a zero scalar gives the identity.
Punto multiplo(const Punto& p, const Byte32& scalare) {
  Punto r = identita();
  for (int bit = 255; bit >= 0; --bit) {
    r = aggiungi(r, r);
    if ((scalare[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) r = aggiungi(r, p);
  }
  return r;
}

// Recovers x from y through x^2 = u/v, with u = y^2 - 1 and v = d*y^2 + 1; nullopt when no such x
// exists.
std::optional<Punto> decodifica(std::span<const std::uint8_t, 32> s) {
  const Fe y = da_byte(s);
  const Fe y2 = prodotto(y, y);
  const Fe u = differenza(y2, fe(1));
  const Fe v = somma(prodotto(costanti().d, y2), fe(1));
  const Fe v3 = prodotto(prodotto(v, v), v);
  const Fe v7 = prodotto(prodotto(v3, v3), v);
  Byte32 e = p_meno(0);  // (p - 5) / 8 = 2^252 - 3
  e.fill(0xFF);
  e[0] = 0xFD;
  e[31] = 0x0F;
  // A single power yields the candidate root without a separate inversion. Then v*x^2 is u when x
  // is right, -u when x lacks a factor sqrt(-1), and anything else means u/v has no root.
  Fe x = prodotto(prodotto(u, v3), potenza(prodotto(u, v7), e));
  const Fe vxx = prodotto(v, prodotto(x, x));
  if (!zero(differenza(vxx, u))) {
    if (!zero(somma(vxx, u))) return std::nullopt;
    x = prodotto(x, costanti().radice_meno_uno);
  }
  // Bit 255 of the encoding holds the wanted sign of x. For x = 0 the negation changes nothing, so
  // a set bit is accepted there.
  if (negativo(x) != ((s[31] >> 7) != 0)) x = opposto(x);
  return Punto{x, y, fe(1), prodotto(x, y)};
}

Byte32 codifica(const Punto& p) {
  const Fe zi = potenza(p.z, p_meno(2));
  Byte32 out = in_byte(prodotto(p.y, zi));
  // y is below 2^255, so the top bit is free for the sign of x.
  if (negativo(prodotto(p.x, zi))) out[31] |= 0x80;
  return out;
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Byte32 L = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Compares from the most significant byte down; S equal to L is refused.
bool sotto_l(std::span<const std::uint8_t, 32> s) {
  for (std::size_t i = 32; i-- > 0;) {
    if (s[i] != L[i]) return s[i] < L[i];
  }
  return false;
}

// The 512-bit little-endian number modulo L, bit by bit.
Byte32 riduci_mod_l(std::span<const std::uint8_t, 64> h) {
  std::array<u64, 5> l{};
  for (std::size_t i = 0; i < 32; ++i) l[i / 8] |= u64{L[i]} << (8 * (i % 8));
  std::array<u64, 5> r{};
  for (int bit = 511; bit >= 0; --bit) {
    for (std::size_t i = 5; i-- > 1;) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
    // r is below L before each step, so doubling and adding a bit leaves it below 2L and one
    // subtraction is enough. With 13 in place of L: 9 and a bit of 1 give 19, then 6.
    r[0] = (r[0] << 1) | ((h[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1u);
    bool maggiore_uguale = true;
    for (std::size_t i = 5; i-- > 0;) {
      if (r[i] != l[i]) {
        maggiore_uguale = r[i] > l[i];
        break;
      }
    }
    if (!maggiore_uguale) continue;
    u64 prestito = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      // Summed in 128 bits, so that a limb of all ones plus the borrow does not wrap to zero.
      const u128 sottratto = static_cast<u128>(l[i]) + prestito;
      prestito = static_cast<u128>(r[i]) < sottratto ? 1 : 0;
      r[i] = static_cast<u64>(static_cast<u128>(r[i]) - sottratto);
    }
  }
  Byte32 out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace

bool ed25519_verifica(std::span<const std::uint8_t, 32> chiave,
                      std::span<const std::uint8_t, 64> firma,
                      std::span<const std::uint8_t, 64> hash) {
  const auto s = firma.subspan<32, 32>();
  // Adding L to S would give the same multiple of the base point, so without this bound one
  // signature could be written in several ways.
  if (!sotto_l(s)) return false;
  const auto a = decodifica(chiave);
  if (!a) return false;
  static const Byte32 base_codificata = [] {
    Byte32 b;
    b.fill(0x66);
    b[0] = 0x58;
    return b;
  }();
  // These bytes encode the base point, y = 4/5 with even x, which decodes, so the optional is
  // dereferenced without a test.
  static const Punto base = *decodifica(base_codificata);
  Byte32 s_byte;
  std::copy(s.begin(), s.end(), s_byte.begin());
  const Punto ka = multiplo(*a, riduci_mod_l(hash));
  // The negative of a point flips x, and therefore t as well.
  const Punto meno_ka{opposto(ka.x), ka.y, ka.z, opposto(ka.t)};
  const Byte32 r = codifica(aggiungi(multiplo(base, s_byte), meno_ka));
  for (std::size_t i = 0; i < 32; ++i) {
    if (r[i] != firma[i]) return false;
  }
  return true;
}

}  // namespace qoz::piattaforma::os_windows
