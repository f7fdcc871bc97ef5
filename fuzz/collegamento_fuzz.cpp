// The link answer and the poll answer on any bytes: an accepted link answer, written again,
// reads back the same; the poll reader never fails and only links with a token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agente/collegamento.h"
#include "agente/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  if (auto nuovo = qoz::nuovo_collegamento_da_testo(testo)) {
    const nlohmann::json oggetto = {
        {"codice", nuovo->codice}, {"segreto", nuovo->segreto}, {"indirizzo", nuovo->indirizzo}};
    auto di_nuovo = qoz::nuovo_collegamento_da_testo(qoz::json_rigido::compatto(oggetto));
    if (!di_nuovo || di_nuovo->codice != nuovo->codice || di_nuovo->segreto != nuovo->segreto ||
        di_nuovo->indirizzo != nuovo->indirizzo) {
      std::abort();
    }
  }
  (void)qoz::interrogazione_da_testo(testo);
  return 0;
}
