#include <cstring>
#include <string>

#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::os_linux {

std::string testo_errore_os(int numero) {
  char buffer[256];
  // GNU strerror_r gives a pointer that may or may not be the buffer.
  const char* testo = strerror_r(numero, buffer, sizeof buffer);
  return std::string(testo) + " (os error " + std::to_string(numero) + ")";
}

}  // namespace qoz::piattaforma::os_linux
