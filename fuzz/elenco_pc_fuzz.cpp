// The PC-list reader on any bytes: a list it accepts, written again as objects, reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agente/json.h"
#include "agente/scollegamento.h"

namespace {

// An absent value becomes an explicit null, so the key stays in the object and the reader has to
// map null back to absent.
nlohmann::json opzionale(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto elenco = qoz::elenco_pc_da_testo(testo);
  if (!elenco) return 0;
  // Starting from array() keeps an empty list as [], where a default-constructed value would be
  // written as null.
  auto oggetti = nlohmann::json::array();
  for (const auto& pc : *elenco) {
    oggetti.push_back({{"id", pc.id},
                       {"nome", pc.nome},
                       {"sistema", opzionale(pc.sistema)},
                       {"ultimoContatto", opzionale(pc.ultimoContatto)},
                       {"questo", pc.questo}});
  }
  auto di_nuovo = qoz::elenco_pc_da_testo(qoz::json_rigido::compatto(oggetti));
  // A refused second reading is tested first, since the comparison dereferences it; abort makes
  // the fuzzer keep the input.
  if (!di_nuovo || *di_nuovo != *elenco) std::abort();
  return 0;
}
