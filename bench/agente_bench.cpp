// Benchmarks of the agent's own work beside a baseline measured in the same run; each pair is
// named <case>_agente and <case>_base (bench/confronta.py prints them side by side):
//   qoz-bench-agente stato   stato_app against reading its files raw
//   qoz-bench-agente json    the strict reader's peak heap on 4 MiB texts against nlohmann's
//   qoz-bench-agente battito one heartbeat with 200 programs against the same raw reads and
//                            the same three requests by libcurl, the server in a child process
// Further arguments go to Google Benchmark.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "agente/battito.h"
#include "agente/json.h"
#include "agente/macchina.h"
#include "agente/servizio.h"
#include "agente/stato_app.h"
#include "avvio_automatico_finto.h"
#include "comune.h"
#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/http_curl.h"
#include "piattaforma/linux/orologio_linux.h"
#include "piattaforma/linux/rete_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/linux/thread_linux.h"
#include "server_sviluppo.h"
#include "shell_finta.h"

// The heap in use and its peak, counted by the replaced global allocation functions.
namespace {
// Signed: what was allocated before the counting began may be freed while it runs.
std::atomic<std::int64_t> heap_in_uso{0};
std::atomic<std::int64_t> heap_picco{0};
// Only the reader's benchmarks count: elsewhere the counting would weigh on the agent's side.
bool heap_contato = false;

void* conta(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  if (!heap_contato) return p;
  const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t ora = heap_in_uso.fetch_add(n) + n;
  std::int64_t picco = heap_picco.load();
  while (ora > picco && !heap_picco.compare_exchange_weak(picco, ora)) {
  }
  return p;
}
void scala(void* p) noexcept {
  if (p == nullptr) return;
  if (heap_contato) heap_in_uso.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return conta(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return conta(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) {
  const auto al = static_cast<std::size_t>(a);
  return conta(std::aligned_alloc(al, (n + al - 1) / al * al));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { scala(p); }
void operator delete[](void* p) noexcept { scala(p); }
void operator delete(void* p, std::size_t) noexcept { scala(p); }
void operator delete[](void* p, std::size_t) noexcept { scala(p); }
void operator delete(void* p, std::align_val_t) noexcept { scala(p); }
void operator delete[](void* p, std::align_val_t) noexcept { scala(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { scala(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { scala(p); }

namespace qoz::banco {
namespace {

namespace os_linux = piattaforma::os_linux;

const std::string TOKEN = "token-del-banco-0123456789abcdef";

// The real adapters, and the handle built on them.
struct Adattatori {
  os_linux::SistemaLinux sistema;
  os_linux::OrologioLinux orologio;
  os_linux::FabbricaHttpCurl http;
  os_linux::ReteLinux rete;
  os_linux::CrittografiaLinux crittografia;
  os_linux::ThreadLinux thread;
  finti::AvvioAutomaticoFinto avvio_automatico;
  finti::ShellFinta shell;
  std::optional<Applicazione> app;

  Adattatori() {
    app = Applicazione::crea({&sistema, &orologio, &http, &rete, &crittografia, &thread},
                             avvio_automatico, false);
    app->lega_shell(shell);
  }
};

// A state as a linked PC has it: token.dat, a stato.json that a heartbeat wrote, `programmi`
// registered programs, and a release list that offers something newer for the first of them.
void prepara_stato(Adattatori& a, const fs::path& radice, int programmi) {
  if (!salva_token(a.sistema, TOKEN)) throw std::runtime_error("token.dat non scritto");
  modifica_stato(a.sistema, [](Stato& s) {
    s.email = "utente@example.com";
    s.ultimoContattoMs = 1'700'000'000'000;
  });
  registra_programmi(radice / "dati", programmi);
  *a.app->app().rilasci.blocca() = {
      {"qoz-banco-0", "2.0.0", "http://127.0.0.1:9/rilasci/x", std::string(64, 'a'), "firma"}};
}

// Reads a whole file with plain system calls.
std::size_t leggi_grezzo(const char* percorso, std::string& buffer) {
  const int fd = ::open(percorso, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t totale = 0;
  char blocco[16384];
  buffer.clear();
  for (;;) {
    const ssize_t n = ::read(fd, blocco, sizeof blocco);
    if (n <= 0) break;
    buffer.append(blocco, static_cast<std::size_t>(n));
    totale += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return totale;
}

// The files that stato_app and the heartbeat read, read raw: stato.json, token.dat and the
// protection key, each uninstall entry's three values, and the machine facts' sources.
std::size_t letture_grezze(const fs::path& radice) {
  std::string b;
  std::size_t n = 0;
  n += leggi_grezzo((radice / "stato" / "stato.json").c_str(), b);
  n += leggi_grezzo((radice / "stato" / "token.dat").c_str(), b);
  n += leggi_grezzo((radice / "dati" / "Corvanta" / "Protezione" / "chiave").c_str(), b);
  const std::string voci = (radice / "dati" / "Corvanta" / "Uninstall").string();
  if (DIR* d = ::opendir(voci.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      for (const char* valore : {"/Publisher", "/DisplayName", "/DisplayVersion"}) {
        n += leggi_grezzo((voci + "/" + e->d_name + valore).c_str(), b);
      }
    }
    ::closedir(d);
  }
  n += leggi_grezzo("/etc/os-release", b);
  n += leggi_grezzo("/proc/cpuinfo", b);
  struct sysinfo info {};
  ::sysinfo(&info);
  return n + static_cast<std::size_t>(info.totalram & 1);
}

// --- stato_app -------------------------------------------------------------------------

int stato(int argc, char** argv) {
  Cartella cartella;
  imposta_ambiente(cartella.percorso(), "http://127.0.0.1:9");
  Adattatori a;
  prepara_stato(a, cartella.percorso(), 3);
  const fs::path radice = cartella.percorso();
  benchmark::RegisterBenchmark("stato_app_agente", [&](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(stato_app(*a.app));
  });
  benchmark::RegisterBenchmark("stato_app_base", [&](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(letture_grezze(radice));
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// --- the strict reader's memory --------------------------------------------------------

// An array of `n` strings that fills `byte` bytes: "[" then n times "\"s...s\"," less a comma.
std::string array_largo(std::size_t n, std::size_t byte) {
  const std::size_t lunghezza = (byte - 2) / n - 3;
  std::string t = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) t += ',';
    t += '"';
    t.append(lunghezza, 's');
    t += '"';
  }
  t += ']';
  return t;
}

// An object of `n` members "k<i>":"v...v" that fills about `byte` bytes.
std::string molti_membri(std::size_t n, std::size_t byte) {
  const std::size_t lunghezza = (byte - 2) / n - 14;
  std::string t = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) t += ',';
    char chiave[16];
    std::snprintf(chiave, sizeof chiave, "\"k%07zu\":", i);
    t += chiave;
    t += '"';
    t.append(lunghezza, 'v');
    t += '"';
  }
  t += '}';
  return t;
}

// `profondita` nested arrays around a wide array of strings: the whole text about `byte`.
std::string annidato(std::size_t profondita, std::size_t n, std::size_t byte) {
  std::string dentro = array_largo(n, byte - 2 * profondita);
  return std::string(profondita, '[') + dentro + std::string(profondita, ']');
}

// The heap's peak above its level before `lavoro`, with what it built still alive.
template <typename F>
std::size_t picco_heap(F&& lavoro) {
  const std::int64_t prima = heap_in_uso.load();
  heap_picco.store(prima);
  auto risultato = lavoro();
  benchmark::DoNotOptimize(risultato);
  return static_cast<std::size_t>(heap_picco.load() - prima);
}

int json(int argc, char** argv) {
  heap_contato = true;
  const std::size_t limite = LIMITE_BYTE_RISPOSTA;
  // Each case within the reader's bounds (the last one past its count of values, so rejected).
  struct Caso {
    const char* nome;
    std::string testo;
  };
  static std::vector<Caso> casi;
  const std::size_t n = json_rigido::VALORI_MASSIMI - 1;
  casi.push_back({"json_array_largo", array_largo(n, limite)});
  casi.push_back({"json_annidato", annidato(json_rigido::PROFONDITA_MASSIMA - 1, n - 64, limite)});
  casi.push_back({"json_molti_membri", molti_membri(n - 1, limite)});
  {
    std::string zeri = "[0";
    while (zeri.size() + 3 <= limite) zeri += ",0";
    zeri += ']';
    casi.push_back({"json_oltre_i_valori", std::move(zeri)});
  }
  for (const Caso& c : casi) {
    if (c.testo.size() > limite) throw std::runtime_error(std::string(c.nome) + " troppo lungo");
    const bool accettato = json_rigido::analizza(c.testo).has_value();
    std::cerr << c.nome << ": " << c.testo.size() << " byte, "
              << (accettato ? "accettato" : "rifiutato") << " dal lettore rigido\n";
    benchmark::RegisterBenchmark(
        (std::string(c.nome) + "_agente").c_str(), [&c](benchmark::State& s) {
          std::size_t picco = 0;
          for (auto _ : s) {
            picco = picco_heap([&] { return json_rigido::analizza(c.testo); });
          }
          s.counters["picco_heap_byte"] = static_cast<double>(picco);
          s.counters["ingresso_byte"] = static_cast<double>(c.testo.size());
        });
    benchmark::RegisterBenchmark(
        (std::string(c.nome) + "_base").c_str(), [&c](benchmark::State& s) {
          std::size_t picco = 0;
          for (auto _ : s) {
            picco = picco_heap([&] { return nlohmann::json::parse(c.testo); });
          }
          s.counters["picco_heap_byte"] = static_cast<double>(picco);
          s.counters["ingresso_byte"] = static_cast<double>(c.testo.size());
        });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// --- the heartbeat ---------------------------------------------------------------------

std::size_t scarta(char*, std::size_t dimensione, std::size_t quanti, void*) {
  return dimensione * quanti;
}

// The heartbeat's three requests on one libcurl handle, as a plain client would make them.
void tre_richieste(const std::string& base, const std::string& corpo) {
  CURL* h = curl_easy_init();
  curl_slist* testa = curl_slist_append(nullptr, ("Authorization: Bearer " + TOKEN).c_str());
  testa = curl_slist_append(testa, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, testa);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, scarta);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const std::string battito = base + "/api/v1/battito";
  curl_easy_setopt(h, CURLOPT_URL, battito.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
  curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  for (const char* percorso : {"/api/v1/io", "/api/v1/rilasci"}) {
    const std::string url = base + percorso;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_perform(h);
  }
  curl_slist_free_all(testa);
  curl_easy_cleanup(h);
}

int battito(int argc, char** argv) {
  // The server first, before any thread of this process.
  Figlio server([](int fd) {
    static finti::ServerSviluppo s;
    auto base = s.avvia();
    if (!base) ::_exit(1);
    finti::PcSeme pc;
    pc.nome = "Banco";
    pc.token = TOKEN;
    s.aggiungi_pc("utente@example.com", std::move(pc));
    scrivi_riga(fd, *base);
  });
  if (server.riga().empty()) throw std::runtime_error("il server di sviluppo non è partito");
  const std::string base = server.riga();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Cartella cartella;
  imposta_ambiente(cartella.percorso(), base);
  Adattatori a;
  prepara_stato(a, cartella.percorso(), 200);
  const fs::path radice = cartella.percorso();
  const std::string corpo =
      corpo_battito(dati_macchina(a.sistema), programmi_installati(a.sistema)).dump();
  esegui_battito(*a.app);
  if (a.app->app().battiti_falliti.blocca().operator*() != 0 ||
      !carica_stato(a.sistema).ultimoContattoMs) {
    throw std::runtime_error("il battito non è riuscito");
  }
  benchmark::RegisterBenchmark("battito_agente", [&](benchmark::State& s) {
    for (auto _ : s) esegui_battito(*a.app);
  })->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("battito_base", [&](benchmark::State& s) {
    std::string b;
    for (auto _ : s) {
      benchmark::DoNotOptimize(letture_grezze(radice));
      tre_richieste(base, corpo);
      // stato.json written anew as the heartbeat's outcome is.
      const fs::path p = radice / "stato" / "stato.json";
      leggi_grezzo(p.c_str(), b);
      const std::string nuovo = (radice / "stato" / "stato.json.nuovo").string();
      const int fd = ::open(nuovo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        benchmark::DoNotOptimize(::write(fd, b.data(), b.size()));
        ::close(fd);
        ::rename(nuovo.c_str(), p.c_str());
      }
    }
  })->MeasureProcessCPUTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

}  // namespace
}  // namespace qoz::banco

int main(int argc, char** argv) {
  const std::string_view modo = argc > 1 ? argv[1] : "";
  if (argc > 1) argv[1] = argv[0];
  try {
    if (modo == "stato") return qoz::banco::stato(argc - 1, argv + 1);
    if (modo == "json") return qoz::banco::json(argc - 1, argv + 1);
    if (modo == "battito") return qoz::banco::battito(argc - 1, argv + 1);
  } catch (const std::exception& e) {
    std::cerr << "qoz-bench-agente: " << e.what() << '\n';
    return 1;
  }
  std::cerr << "uso: qoz-bench-agente stato|json|battito [opzioni di Google Benchmark]\n";
  return 2;
}
