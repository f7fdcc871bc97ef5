// The UTF-8 repair on any bytes: its result is well-formed, repairing it again changes nothing,
// and well-formed input comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "piattaforma/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  using namespace qoz::piattaforma;
  const std::string_view byte(reinterpret_cast<const char*>(dati), n);
  const std::string riparato = utf8_ripara(byte);
  if (!utf8_valido(riparato)) std::abort();
  if (utf8_ripara(riparato) != riparato) std::abort();
  if (utf8_valido(byte) && riparato != byte) std::abort();
  return 0;
}
