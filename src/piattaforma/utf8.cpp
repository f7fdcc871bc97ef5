/*
 * Checks, repairs and encodes UTF-8. The check and the repair walk their input through the same
 * classifier, whose sign tells good from bad and whose magnitude tells how far to advance, so they
 * agree on what is well formed. The encoder works alone, from a code point to bytes.
 */
#include "piattaforma/utf8.h"

#include <cstddef>
#include <cstdint>

namespace qoz::piattaforma {
namespace {

// Length of the well-formed sequence at `i`, or the length of its maximal ill-formed subpart
// with the sign negated (at least one byte).
std::ptrdiff_t sequenza(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Only the second byte has narrower bounds, set by the lead: E0 and F0 raise the lower one
  // against overlong forms, ED lowers the upper one against surrogates, F4 against values above
  // U+10FFFF.
  std::uint8_t basso = 0x80, alto = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) basso = 0xA0;
    if (c == 0xED) alto = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) basso = 0x90;
    if (c == 0xF4) alto = 0x8F;
  } else {
    // Stray continuation bytes (80 to BF) and the leads C0, C1 and F5 to FF start no sequence, so
    // one byte is consumed.
    return -1;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return -static_cast<std::ptrdiff_t>(k);
    const std::uint8_t d = b(i + k);
    const std::uint8_t lo = k == 1 ? basso : 0x80;
    const std::uint8_t hi = k == 1 ? alto : 0xBF;
    // The offending byte is left out of the count, as it may start a sequence itself: E2 82 41
    // gives -2, and the repair writes one U+FFFD and then keeps the 41.
    if (d < lo || d > hi) return -static_cast<std::ptrdiff_t>(k);
  }
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace

bool utf8_valido(std::string_view byte) {
  for (std::size_t i = 0; i < byte.size();) {
    const std::ptrdiff_t n = sequenza(byte, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_ripara(std::string_view byte) {
  std::string out;
  // Only a first guess: one bad byte becomes three, so the result can outgrow it.
  out.reserve(byte.size());
  for (std::size_t i = 0; i < byte.size();) {
    const std::ptrdiff_t n = sequenza(byte, i);
    if (n > 0) {
      out.append(byte.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

void utf8_aggiungi(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace qoz::piattaforma
