#include "agente/base64.h"

#include <cstdint>

namespace qoz {
namespace {

// The six-bit value of an alphabet character, or -1.
int valore(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodifica_base64(std::string_view testo) {
  if (testo.size() % 4 != 0) return std::nullopt;
  std::string dati;
  dati.reserve(testo.size() / 4 * 3);
  for (std::size_t i = 0; i < testo.size(); i += 4) {
    const bool ultimo = i + 4 == testo.size();
    // Padding only closes the last group: "xx==" carries one byte, "xxx=" two.
    std::size_t utili = 4;
    if (ultimo && testo[i + 3] == '=') utili = testo[i + 2] == '=' ? 2 : 3;
    std::uint32_t gruppo = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      if (j >= utili) {
        gruppo <<= 6;
        continue;
      }
      const int v = valore(testo[i + j]);
      if (v < 0) return std::nullopt;
      gruppo = (gruppo << 6) | static_cast<std::uint32_t>(v);
    }
    // The spare low bits of the last data character must be zero.
    if ((utili == 2 && (gruppo & 0xFFFF) != 0) || (utili == 3 && (gruppo & 0xFF) != 0)) {
      return std::nullopt;
    }
    dati += static_cast<char>((gruppo >> 16) & 0xFF);
    if (utili >= 3) dati += static_cast<char>((gruppo >> 8) & 0xFF);
    if (utili == 4) dati += static_cast<char>(gruppo & 0xFF);
  }
  return dati;
}

}  // namespace qoz
