// The release-list reader on any bytes: a list it accepts, written again in either form, reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agente/json.h"
#include "agente/rilasci.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto rilasci = qoz::rilasci_da_testo(testo);
  if (!rilasci) return 0;
  auto oggetti = nlohmann::json::array();
  auto array = nlohmann::json::array();
  for (const auto& r : *rilasci) {
    // A braced list of pairs that each begin with a string becomes a JSON object, so this is the
    // form with keys.
    oggetti.push_back({{"slug", r.slug},
                       {"versione", r.versione},
                       {"indirizzo", r.indirizzo},
                       {"sha256", r.sha256},
                       {"firma", r.firma}});
    // Five plain strings become a JSON array; without keys, their order here is what tells the
    // reader which field is which.
    array.push_back({r.slug, r.versione, r.indirizzo, r.sha256, r.firma});
  }
  // An empty accepted list is tried too: both forms are then [].
  for (const auto& forma : {oggetti, array}) {
    auto di_nuovo = qoz::rilasci_da_testo(qoz::json_rigido::compatto(forma));
    if (!di_nuovo || *di_nuovo != *rilasci) std::abort();
  }
  return 0;
}
