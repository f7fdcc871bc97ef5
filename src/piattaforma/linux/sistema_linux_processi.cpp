// Browser and installer starts: posix_spawn, no shell, not waited for. posix_spawn reports a
// failed exec to the caller (glibc runs the child with CLONE_VFORK), which the installer's
// error text needs; a detached thread per child then reaps it, so none is left a zombie and no
// process-wide SIGCHLD setting is touched.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::os_linux {

namespace {

class AzioniAvvio {
 public:
  AzioniAvvio() { errore_ = posix_spawn_file_actions_init(&azioni_); }
  ~AzioniAvvio() {
    if (errore_ == 0) posix_spawn_file_actions_destroy(&azioni_);
  }
  AzioniAvvio(const AzioniAvvio&) = delete;
  AzioniAvvio& operator=(const AzioniAvvio&) = delete;

  // Standard input from /dev/null; every descriptor above the standard three closed.
  int prepara() {
    if (errore_ != 0) return errore_;
    if (int e = posix_spawn_file_actions_addopen(&azioni_, 0, "/dev/null", O_RDONLY, 0)) return e;
    return posix_spawn_file_actions_addclosefrom_np(&azioni_, 3);
  }
  const posix_spawn_file_actions_t* get() const { return &azioni_; }

 private:
  posix_spawn_file_actions_t azioni_{};
  int errore_ = 0;
};

class AttributiAvvio {
 public:
  AttributiAvvio() { errore_ = posix_spawnattr_init(&attributi_); }
  ~AttributiAvvio() {
    if (errore_ == 0) posix_spawnattr_destroy(&attributi_);
  }
  AttributiAvvio(const AttributiAvvio&) = delete;
  AttributiAvvio& operator=(const AttributiAvvio&) = delete;

  // The child starts with no signal blocked and every signal at its default action.
  int prepara() {
    if (errore_ != 0) return errore_;
    sigset_t vuoto;
    sigset_t tutti;
    sigemptyset(&vuoto);
    sigfillset(&tutti);
    if (int e = posix_spawnattr_setsigmask(&attributi_, &vuoto)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attributi_, &tutti)) return e;
    return posix_spawnattr_setflags(&attributi_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawnattr_t* get() const { return &attributi_; }

 private:
  posix_spawnattr_t attributi_{};
  int errore_ = 0;
};

void raccogli(pid_t pid) {
  int stato = 0;
  while (::waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
  }
}

// Starts `programma` (looked up on PATH when `cerca` is set) with argv `argomenti`.
std::expected<void, Errore> avvia_staccato(const std::string& programma, bool cerca,
                                           std::vector<std::string> argomenti) {
  std::vector<char*> argv;
  argv.reserve(argomenti.size() + 1);
  for (std::string& a : argomenti) argv.push_back(a.data());
  argv.push_back(nullptr);

  AzioniAvvio azioni;
  AttributiAvvio attributi;
  if (int e = azioni.prepara()) return std::unexpected(testo_errore_os(e));
  if (int e = attributi.prepara()) return std::unexpected(testo_errore_os(e));

  pid_t pid = 0;
  const int e = cerca ? ::posix_spawnp(&pid, programma.c_str(), azioni.get(), attributi.get(),
                                       argv.data(), environ)
                      : ::posix_spawn(&pid, programma.c_str(), azioni.get(), attributi.get(),
                                      argv.data(), environ);
  if (e != 0) return std::unexpected(testo_errore_os(e));
  try {
    std::thread(raccogli, pid).detach();
  } catch (const std::exception&) {
    // No thread to spare: the child stays a zombie until the agent ends. It was started all
    // the same.
  }
  return {};
}

}  // namespace

std::expected<void, Errore> SistemaLinux::apri_indirizzo(const std::string& indirizzo) {
  return avvia_staccato("xdg-open", true, {"xdg-open", indirizzo});
}

std::expected<void, Errore> SistemaLinux::avvia_installatore(
    const std::filesystem::path& file, const std::vector<std::string>& argomenti) {
  const std::string percorso = file.string();
  struct stat info {};
  if (::stat(percorso.c_str(), &info) != 0) return std::unexpected(testo_errore_os(errno));
  if ((info.st_mode & S_IXUSR) == 0 &&
      ::chmod(percorso.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) {
    return std::unexpected(testo_errore_os(errno));
  }
  std::vector<std::string> argv;
  argv.reserve(argomenti.size() + 1);
  argv.push_back(percorso);
  argv.insert(argv.end(), argomenti.begin(), argomenti.end());
  return avvia_staccato(percorso, false, std::move(argv));
}

}  // namespace qoz::piattaforma::os_linux
