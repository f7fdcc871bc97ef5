// qoz-bench-server <token>: the development server with one PC of the default account holding
// this token, so that an agent given the same token (qoz-e2e-token) is linked and its
// heartbeats succeed. Writes the base address on a line, then serves until its standard input
// closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "server_sviluppo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: qoz-bench-server <token>\n");
    return 2;
  }
  qoz::finti::ServerSviluppo server;
  qoz::finti::PcSeme pc;
  pc.nome = "Banco";
  pc.token = argv[1];
  server.aggiungi_pc("utente@example.com", std::move(pc));
  const auto base = server.avvia();
  if (!base) {
    std::fprintf(stderr, "qoz-bench-server: %s\n", base.error().c_str());
    return 1;
  }
  std::printf("%s\n", base->c_str());
  std::fflush(stdout);
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
