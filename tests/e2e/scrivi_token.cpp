// Writes token.dat for the end-to-end tests, as linking would: the state folder and the data
// protection come from the same environment as the agent's.
#include <iostream>

#include "agente/archivio.h"
#include "piattaforma/linux/sistema_linux.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: qoz-e2e-token <token>\n";
    return 2;
  }
  qoz::piattaforma::os_linux::SistemaLinux sistema;
  if (auto esito = qoz::salva_token(sistema, argv[1]); !esito) {
    std::cerr << "token.dat non scritto: " << esito.error() << '\n';
    return 1;
  }
  return 0;
}
