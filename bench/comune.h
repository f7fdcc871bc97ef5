// What the benchmark programs share: a temporary state and data folder seen by the real Linux
// adapters through the environment, uninstall entries, and a development server in a child
// process (so that its work and its memory never count in the figures of the agent's side).
#pragma once

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qoz::banco {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed at the end.
class Cartella {
 public:
  Cartella() {
    std::string modello = (fs::temp_directory_path() / "qoz-banco-XXXXXX").string();
    if (::mkdtemp(modello.data()) == nullptr) throw std::runtime_error("mkdtemp");
    percorso_ = modello;
  }
  ~Cartella() {
    std::error_code ec;
    fs::remove_all(percorso_, ec);
  }
  Cartella(const Cartella&) = delete;
  Cartella& operator=(const Cartella&) = delete;
  const fs::path& percorso() const { return percorso_; }

 private:
  fs::path percorso_;
};

// The state folder and the user's data folder inside `radice`, through the variables the
// adapters read. Requests to loopback go direct whatever the environment says.
inline void imposta_ambiente(const fs::path& radice, const std::string& url) {
  fs::create_directories(radice / "stato");
  fs::create_directories(radice / "dati");
  ::setenv("QOZ_STATO", (radice / "stato").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (radice / "dati").c_str(), 1);
  ::setenv("QOZ_URL", url.c_str(), 1);
  ::setenv("QOZ_INTERNET", "si", 1);
  ::setenv("QOZ_SENZA_BROWSER", "1", 1);
  for (const char* v :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
}

inline void scrivi(const fs::path& p, const std::string& testo) {
  std::ofstream out(p, std::ios::binary);
  out << testo;
}

// `quanti` programs registered as an installer would, "QOZ Banco <i>" at version 1.0.<i>.
inline void registra_programmi(const fs::path& dati, int quanti) {
  for (int i = 0; i < quanti; ++i) {
    const fs::path d = dati / "Corvanta" / "Uninstall" / ("QOZBanco" + std::to_string(i));
    fs::create_directories(d);
    scrivi(d / "Publisher", "Corvanta");
    scrivi(d / "DisplayName", "QOZ Banco " + std::to_string(i));
    scrivi(d / "DisplayVersion", "1.0." + std::to_string(i));
  }
}

// A child process that runs `servi`, which writes one line (e.g. the base address) to the
// descriptor it is given and then serves until the parent goes. Fork it before any thread.
class Figlio {
 public:
  explicit Figlio(const std::function<void(int)>& servi) {
    int tubo[2];
    if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
    const pid_t padre = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(tubo[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != padre) ::_exit(0);
      servi(tubo[1]);
      ::close(tubo[1]);
      for (;;) ::pause();
    }
    ::close(tubo[1]);
    char c = 0;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') riga_ += c;
    ::close(tubo[0]);
  }
  ~Figlio() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Figlio(const Figlio&) = delete;
  Figlio& operator=(const Figlio&) = delete;
  // The line the child wrote, without its line feed.
  const std::string& riga() const { return riga_; }

 private:
  pid_t pid_ = -1;
  std::string riga_;
};

inline void scrivi_riga(int fd, const std::string& riga) {
  const std::string testo = riga + "\n";
  std::size_t fatto = 0;
  while (fatto < testo.size()) {
    const ssize_t n = ::write(fd, testo.data() + fatto, testo.size() - fatto);
    if (n <= 0) return;
    fatto += static_cast<std::size_t>(n);
  }
}

}  // namespace qoz::banco
