// Compiled once per key library; testo_chiave.h is generated beside each one by CMake.
#include "chiave/chiave_rilasci.h"

#include "testo_chiave.h"

namespace qoz {

std::string_view chiave_rilasci() {
  return {TESTO_CHIAVE_RILASCI, sizeof TESTO_CHIAVE_RILASCI - 1};
}

}  // namespace qoz
