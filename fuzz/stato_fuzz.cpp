// The stato.json reader on any bytes: a record it accepts survives writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agente/archivio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto stato = qoz::stato_da_testo(testo);
  if (!stato) return 0;
  auto di_nuovo = qoz::stato_da_testo(qoz::testo_da_stato(*stato));
  if (!di_nuovo || !(*di_nuovo == *stato)) std::abort();
  return 0;
}
