// The strict Base64 decoder on any text: what it accepts is canonical, so encoding the bytes
// again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agente/base64.h"

namespace {

std::string codifica(std::string_view byte) {
  static constexpr char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string testo;
  std::size_t i = 0;
  for (; i + 3 <= byte.size(); i += 3) {
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i]) << 16 |
                                              static_cast<unsigned char>(byte[i + 1]) << 8 |
                                              static_cast<unsigned char>(byte[i + 2]));
    for (int s = 18; s >= 0; s -= 6) testo += kAlfabeto[(v >> s) & 63];
  }
  const std::size_t resto = byte.size() - i;
  if (resto > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i]) << 16);
    if (resto == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(byte[i + 1]) << 8);
    testo += kAlfabeto[(v >> 18) & 63];
    testo += kAlfabeto[(v >> 12) & 63];
    testo += resto == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
    testo += '=';
  }
  return testo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  if (auto byte = qoz::decodifica_base64(testo)) {
    if (codifica(*byte) != testo) std::abort();
  }
  // Every byte string survives the round trip the other way.
  auto indietro = qoz::decodifica_base64(codifica(testo));
  if (!indietro || *indietro != testo) std::abort();
  return 0;
}
