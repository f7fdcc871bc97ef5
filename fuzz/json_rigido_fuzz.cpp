// The strict JSON reader on any bytes: what it accepts is well-formed JSON, and reading the
// compact form of an accepted value again gives an equal value.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "agente/json.h"

namespace {

// Structural equality, without recursion (the input may nest deeply). Numbers that are not
// integers are not compared (the compact writer may spell them otherwise), nor are objects
// (it sorts and merges their keys): nlohmann checks those above.
bool uguali(const qoz::json_rigido::Valore& a, const qoz::json_rigido::Valore& b) {
  using T = qoz::json_rigido::Valore::Tipo;
  std::vector<std::pair<const qoz::json_rigido::Valore*, const qoz::json_rigido::Valore*>> da_fare{
      {&a, &b}};
  while (!da_fare.empty()) {
    auto [x, y] = da_fare.back();
    da_fare.pop_back();
    if (x->tipo != y->tipo) return false;
    switch (x->tipo) {
      case T::booleano:
        if (x->booleano != y->booleano) return false;
        break;
      case T::intero:
        if (x->intero != y->intero) return false;
        break;
      case T::stringa:
        if (x->testo != y->testo) return false;
        break;
      case T::array:
        if (x->elementi.size() != y->elementi.size()) return false;
        for (std::size_t i = 0; i < x->elementi.size(); ++i) {
          da_fare.emplace_back(&x->elementi[i], &y->elementi[i]);
        }
        break;
      case T::nullo:
      case T::numero:
      case T::oggetto:
        break;
    }
  }
  return true;
}

// Whether some number of the tree lies beyond the range of a double: the one kind of text that
// the strict reader accepts and nlohmann refuses.
bool numero_fuori_scala(const qoz::json_rigido::Valore& v) {
  std::vector<const qoz::json_rigido::Valore*> da_fare{&v};
  while (!da_fare.empty()) {
    const auto* x = da_fare.back();
    da_fare.pop_back();
    if (x->tipo == qoz::json_rigido::Valore::Tipo::numero) {
      errno = 0;
      (void)std::strtod(x->testo.c_str(), nullptr);
      if (errno == ERANGE) return true;
    }
    for (const auto& e : x->elementi) da_fare.push_back(&e);
    for (const auto& m : x->membri) da_fare.push_back(&m.valore);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  auto valore = qoz::json_rigido::analizza(testo);
  if (!valore) return 0;
  // Accepted text is JSON to an independent reader too.
  if (!nlohmann::json::accept(testo)) {
    if (numero_fuori_scala(*valore)) return 0;
    std::abort();
  }
  const auto albero = nlohmann::json::parse(testo, nullptr, false);
  if (albero.is_discarded()) std::abort();
  auto di_nuovo = qoz::json_rigido::analizza(qoz::json_rigido::compatto(albero));
  if (!di_nuovo) std::abort();
  if (!uguali(*valore, *di_nuovo)) std::abort();
  return 0;
}
