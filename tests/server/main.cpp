// qoz-server-sviluppo [--porta N] [--indirizzo URL] [--esempi] [--rilascio SLUG:VERSIONE:FILE]...:
// the development account server, by hand. --indirizzo announces that base address and serves
// under its path (and listens on its port when --porta is not given); --esempi publishes a few
// signed sample releases; each --rilascio publishes a signed release whose installer is the
// file's bytes.
#include <pthread.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "server_sviluppo.h"

namespace {

int uso() {
  std::fprintf(stderr,
               "uso: qoz-server-sviluppo [--porta N] [--indirizzo URL] [--esempi] "
               "[--rilascio SLUG:VERSIONE:FILE]...\n");
  return 2;
}

std::optional<int> porta_da_testo(std::string_view testo) {
  int porta = 0;
  const auto [fine, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), porta);
  if (errore != std::errc{} || fine != testo.data() + testo.size() || porta < 1 || porta > 65535) {
    return std::nullopt;
  }
  return porta;
}

// The port written in an address such as http://127.0.0.1:8787/conto.
std::optional<int> porta_dell_indirizzo(std::string_view indirizzo) {
  const std::size_t schema = indirizzo.find("://");
  if (schema == std::string_view::npos) return std::nullopt;
  std::string_view autorita = indirizzo.substr(schema + 3);
  autorita = autorita.substr(0, autorita.find_first_of("/?#"));
  const std::size_t due_punti = autorita.rfind(':');
  if (due_punti == std::string_view::npos || autorita.find(']', due_punti) != autorita.npos) {
    return std::nullopt;
  }
  return porta_da_testo(autorita.substr(due_punti + 1));
}

// A stand-in installer: a shell script that registers the program's new version as the real
// installer would (the uninstall entry under the user's data folder).
std::string installatore_finto(std::string_view voce, std::string_view nome,
                               std::string_view versione) {
  std::string s = "#!/bin/sh\n# Stand-in installer of ";
  s.append(nome).append(" ").append(versione).append(" from the development server.\n");
  s += "case \"$XDG_DATA_HOME\" in /*) dati=$XDG_DATA_HOME ;; *) dati=$HOME/.local/share ;; esac\n";
  s.append("d=\"$dati/Corvanta/Uninstall/").append(voce).append("\"\n");
  s += "mkdir -p \"$d\" && printf 'Corvanta' > \"$d/Publisher\" &&\n";
  s.append("  printf '").append(nome).append("' > \"$d/DisplayName\" &&\n");
  s.append("  printf '").append(versione).append("' > \"$d/DisplayVersion\"\n");
  return s;
}

void pubblica_esempi(qoz::finti::ServerSviluppo& server) {
  // QOZ Foto 1.5.0 is newer than the 1.4.2 that the README's example registers; QOZ Mappe has
  // no installed program.
  server.pubblica_rilascio("qoz-foto", "1.5.0", installatore_finto("QOZFoto", "QOZ Foto", "1.5.0"));
  server.pubblica_rilascio("qoz-mappe", "3.2.0",
                           installatore_finto("QOZMappe", "QOZ Mappe", "3.2.0"));
}

struct RilascioDaFile {
  std::string slug;
  std::string versione;
  std::string byte;
};

// "SLUG:VERSIONE:FILE", split at the first two colons, with the file read whole.
std::optional<RilascioDaFile> rilascio_da_testo(std::string_view testo) {
  const std::size_t primo = testo.find(':');
  if (primo == std::string_view::npos) return std::nullopt;
  const std::size_t secondo = testo.find(':', primo + 1);
  if (secondo == std::string_view::npos || primo == 0 || secondo == primo + 1) return std::nullopt;
  std::ifstream file(std::string(testo.substr(secondo + 1)), std::ios::binary);
  if (!file) return std::nullopt;
  std::string byte{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return RilascioDaFile{std::string(testo.substr(0, primo)),
                        std::string(testo.substr(primo + 1, secondo - primo - 1)), std::move(byte)};
}

}  // namespace

int main(int argc, char** argv) {
  qoz::finti::OpzioniServer opzioni;
  bool esempi = false;
  bool porta_data = false;
  std::vector<RilascioDaFile> da_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argomento = argv[i];
    if (argomento == "--esempi") {
      esempi = true;
      continue;
    }
    if (i + 1 >= argc) return uso();
    const std::string valore = argv[++i];
    if (argomento == "--porta") {
      const auto porta = porta_da_testo(valore);
      if (!porta) return uso();
      opzioni.porta = *porta;
      porta_data = true;
    } else if (argomento == "--indirizzo") {
      opzioni.indirizzo = valore;
    } else if (argomento == "--rilascio") {
      auto rilascio = rilascio_da_testo(valore);
      if (!rilascio) {
        std::fprintf(stderr, "qoz-server-sviluppo: --rilascio %s: SLUG:VERSIONE:FILE leggibile\n",
                     valore.c_str());
        return 2;
      }
      da_file.push_back(std::move(*rilascio));
    } else {
      return uso();
    }
  }
  if (!porta_data && !opzioni.indirizzo.empty()) {
    opzioni.porta = porta_dell_indirizzo(opzioni.indirizzo).value_or(0);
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
  if (esempi) pubblica_esempi(server);
  for (RilascioDaFile& r : da_file) server.pubblica_rilascio(r.slug, r.versione, std::move(r.byte));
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
