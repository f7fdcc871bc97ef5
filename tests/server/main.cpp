// qoz-server-sviluppo [--porta N] [--indirizzo URL]: the development account server, by hand.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server_sviluppo.h"

namespace {

int uso() {
  std::fprintf(stderr, "uso: qoz-server-sviluppo [--porta N] [--indirizzo URL]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qoz::finti::OpzioniServer opzioni;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argomento = argv[i];
    if (i + 1 >= argc) return uso();
    const std::string valore = argv[++i];
    if (argomento == "--porta") {
      char* fine = nullptr;
      const long porta = std::strtol(valore.c_str(), &fine, 10);
      if (valore.empty() || *fine != '\0' || porta < 1 || porta > 65535) return uso();
      opzioni.porta = static_cast<int>(porta);
    } else if (argomento == "--indirizzo") {
      opzioni.indirizzo = valore;
    } else {
      return uso();
    }
  }

  // The server's threads inherit this mask, so the signals reach sigwait below only.
  sigset_t segnali;
  sigemptyset(&segnali);
  sigaddset(&segnali, SIGINT);
  sigaddset(&segnali, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &segnali, nullptr);

  qoz::finti::ServerSviluppo server(opzioni);
  server.aggiungi_pc(opzioni.email, {.nome = "Portatile in ufficio",
                                     .sistema = "Windows 11 Pro",
                                     .ultimo_contatto = "2024-05-01T09:30:00Z",
                                     .id = {},
                                     .token = {}});
  const auto base = server.avvia();
  if (!base) {
    std::fprintf(stderr, "qoz-server-sviluppo: %s\n", base.error().c_str());
    return 1;
  }
  std::printf("%s\n", base->c_str());
  std::printf(
      "Avvia l'agente con QOZ_URL=%s; la pagina di collegamento conferma nell'account %s. "
      "Ctrl+C per fermare.\n",
      base->c_str(), opzioni.email.c_str());
  std::fflush(stdout);

  int segnale = 0;
  sigwait(&segnali, &segnale);
  server.ferma();
  return 0;
}
