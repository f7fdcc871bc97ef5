// Installing a release of QOZ_BANCO_MIB MiB (default 1024) from the development server on
// loopback, QOZ_SENZA_INSTALLAZIONE set: the time from the start of installa_rilascio to the
// saved, checked file, against `curl -o file` then `sha256sum file` of the same address, and
// the process's peak resident memory during the run against its resident memory just before.
// The server runs in a child process, so that its copy of the body is not counted. One JSON
// object on standard output; bench/confronta.py prints it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agente/applicazione.h"
#include "agente/installazione.h"
#include "avvio_automatico_finto.h"
#include "comune.h"
#include "orologio_finto.h"
#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/http_curl.h"
#include "piattaforma/linux/rete_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/linux/thread_linux.h"
#include "server_sviluppo.h"
#include "shell_finta.h"

namespace qoz::banco {
namespace {

namespace os_linux = piattaforma::os_linux;
using Orologio = std::chrono::steady_clock;

// A value of /proc/self/status in kB, as bytes.
std::uint64_t voce_status(std::string_view nome) {
  std::ifstream in("/proc/self/status");
  std::string riga;
  while (std::getline(in, riga)) {
    if (riga.starts_with(nome) && riga.size() > nome.size() && riga[nome.size()] == ':') {
      return std::stoull(riga.substr(nome.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Restarts the peak (VmHWM) from the resident memory of now.
void azzera_picco() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Bytes that no transfer could compress: a xorshift stream.
std::string byte_casuali(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, 8);
  }
  return s;
}

double secondi(Orologio::duration d) { return std::chrono::duration<double>(d).count(); }

std::string elenco(const std::vector<double>& valori) {
  std::ostringstream s;
  s << '[';
  for (std::size_t i = 0; i < valori.size(); ++i) s << (i ? "," : "") << valori[i];
  s << ']';
  return s.str();
}

int principale() {
  const char* mib = std::getenv("QOZ_BANCO_MIB");
  const char* giri_testo = std::getenv("QOZ_BANCO_GIRI");
  const std::size_t byte = static_cast<std::size_t>(mib ? std::stoul(mib) : 1024) << 20;
  const int giri = giri_testo ? std::stoi(giri_testo) : 3;

  // The server with the release, before any thread of this process.
  Figlio server([byte](int fd) {
    static finti::ServerSviluppo s;
    auto base = s.avvia();
    if (!base) ::_exit(1);
    const auto r = s.pubblica_rilascio("qoz-banco", "1.0.0", byte_casuali(byte));
    scrivi_riga(fd, *base + '\t' + r.slug + '\t' + r.versione + '\t' + r.indirizzo + '\t' +
                        r.sha256 + '\t' + r.firma);
  });
  std::istringstream campi(server.riga());
  Rilascio r;
  std::string indirizzo_server;
  std::getline(campi, indirizzo_server, '\t');
  std::getline(campi, r.slug, '\t');
  std::getline(campi, r.versione, '\t');
  std::getline(campi, r.indirizzo, '\t');
  std::getline(campi, r.sha256, '\t');
  std::getline(campi, r.firma, '\t');
  if (r.firma.empty()) throw std::runtime_error("il server di sviluppo non è partito");

  Cartella cartella;
  imposta_ambiente(cartella.percorso(), indirizzo_server);
  ::setenv("QOZ_SENZA_INSTALLAZIONE", "1", 1);
  os_linux::SistemaLinux sistema;
  finti::OrologioFinto orologio;  // the 12 s after the download go by in virtual time
  os_linux::FabbricaHttpCurl http;
  os_linux::ReteLinux rete;
  os_linux::CrittografiaLinux crittografia;
  os_linux::ThreadLinux thread;
  finti::AvvioAutomaticoFinto avvio_automatico;
  finti::ShellFinta shell;
  const Applicazione app = Applicazione::crea(
      {&sistema, &orologio, &http, &rete, &crittografia, &thread}, avvio_automatico, false);
  app.lega_shell(shell);

  const fs::path salvato = cartella.percorso() / "stato" / "aggiornamenti" / nome_installatore(r);
  const fs::path copia = cartella.percorso() / "curl.bin";
  std::vector<double> agente, base, picco, riposo;
  for (int giro = 0; giro < giri; ++giro) {
    // The agent: from the call to the moment it sleeps out the 12 s after the saved file.
    azzera_picco();
    riposo.push_back(static_cast<double>(voce_status("VmRSS")));
    const auto inizio = Orologio::now();
    std::atomic<bool> fatto{false};
    std::thread filo([&] {
      installa_rilascio(app, r);
      fatto = true;
    });
    while (!orologio.attendi_dormienti(1, std::chrono::milliseconds(20))) {
      if (fatto) {
        filo.join();
        const auto stati = app.app().stati.blocca();
        const auto it = stati->find(r.slug);
        throw std::runtime_error("installazione fallita: " +
                                 (it == stati->end() ? std::string("?") : it->second));
      }
    }
    agente.push_back(secondi(Orologio::now() - inizio));
    picco.push_back(static_cast<double>(voce_status("VmHWM")));
    orologio.avanza(ATTESA_FINE_AGGIORNAMENTO);
    filo.join();
    std::error_code ec;
    if (fs::file_size(salvato, ec) != byte) throw std::runtime_error("file salvato diverso");
    fs::remove(salvato, ec);

    // curl then sha256sum, the same bytes to the same kind of file.
    const std::string comando = "curl -sf --noproxy '*' -o '" + copia.string() + "' '" +
                                r.indirizzo + "' && sha256sum '" + copia.string() +
                                "' | grep -q '^" + r.sha256 + " '";
    const auto inizio_base = Orologio::now();
    if (std::system(comando.c_str()) != 0) throw std::runtime_error("curl o sha256sum falliti");
    base.push_back(secondi(Orologio::now() - inizio_base));
    fs::remove(copia, ec);
  }
  std::cout << "{\"byte\":" << byte << ",\"agente_s\":" << elenco(agente)
            << ",\"base_s\":" << elenco(base) << ",\"picco_byte\":" << elenco(picco)
            << ",\"riposo_byte\":" << elenco(riposo) << "}\n";
  return 0;
}

}  // namespace
}  // namespace qoz::banco

int main() {
  try {
    return qoz::banco::principale();
  } catch (const std::exception& e) {
    std::cerr << "qoz-bench-installazione: " << e.what() << '\n';
    return 1;
  }
}
