/*
 * Manages the desktop entry that starts the program at log-on. The program path is resolved once,
 * at construction, and then quoted and escaped into the entry's text. Enabling tries the system
 * autostart folder and turns to the user's folder only when access is denied; disabling tries to
 * remove the entry from both. File operations go through replaceable functions that return 0 or an
 * errno value, which becomes text only at the public methods.
 */
#include "piattaforma/linux/avvio_automatico_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/utf8.h"

namespace qoz::piattaforma::os_linux {

namespace fs = std::filesystem;

namespace {

// EROFS counts as denied, so a read-only system folder also leads to the user's folder.
bool accesso_negato(int e) { return e == EACCES || e == EPERM || e == EROFS; }
bool mancante(int e) { return e == ENOENT || e == ENOTDIR; }

// The environment as the system adapter reads it: unset or not UTF-8 is nullopt.
std::optional<std::string> ambiente(const char* nome) { return SistemaLinux().variabile(nome); }

int crea_cartelle_posix(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return ec ? ec.value() : 0;
}

int scrivi_posix(const fs::path& p, std::string_view testo) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int esito = 0;
  while (!testo.empty()) {
    // write may accept only part of the text, so the loop drops what was written and goes on with
    // the rest; an interrupted call is simply repeated.
    const ssize_t n = ::write(fd, testo.data(), testo.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      esito = errno;
      break;
    }
    testo.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close can be the first sign of a lost write, but it must not hide an earlier error.
  if (::close(fd) != 0 && esito == 0) esito = errno;
  return esito;
}

int rimuovi_posix(const fs::path& p) { return ::unlink(p.c_str()) == 0 ? 0 : errno; }

std::expected<std::string, int> percorso_posix() {
  return percorso_da_collegamento("/proc/self/exe");
}

// Escapes of a desktop-entry string value; nullopt for a control character it cannot hold.
std::optional<std::string> valore_stringa(std::string_view testo) {
  std::string t;
  for (const char c : testo) {
    switch (c) {
      case '\\':
        t += "\\\\";
        break;
      case '\n':
        t += "\\n";
        break;
      case '\t':
        t += "\\t";
        break;
      case '\r':
        t += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return std::nullopt;
        t += c;
    }
  }
  return t;
}

constexpr std::string_view kCancellato = " (deleted)";

}  // namespace

std::expected<std::string, int> percorso_da_collegamento(const fs::path& collegamento) {
  std::vector<char> buffer(256);
  std::string percorso;
  for (;;) {
    const ssize_t n = ::readlink(collegamento.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(errno);
    // readlink cuts a long target without an error and adds no terminator. A result that fills the
    // buffer may therefore be cut, so the read is repeated with double the size: 256, 512 and so
    // on.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      percorso.assign(buffer.data(), static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (!percorso.ends_with(kCancellato)) return percorso;
  // The kernel marks a program file that was removed or replaced; an update puts the new
  // program at the same place, and that is the one to start at log-on.
  percorso.resize(percorso.size() - kCancellato.size());
  struct stat st {};
  // The shortened path counts only if an executable regular file is there now; otherwise the
  // caller gets ENOENT.
  if (::stat(percorso.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(percorso.c_str(), X_OK) != 0) {
    return std::unexpected(ENOENT);
  }
  return percorso;
}

OperazioniAvvio OperazioniAvvio::di_sistema() {
  return {crea_cartelle_posix, scrivi_posix, rimuovi_posix, percorso_posix};
}

// Two layers of escaping, in this order because a reader undoes the string escapes before it
// splits the command line. The path /a $b gets quotes and becomes "/a \$b"; valore_stringa then
// doubles the backslash, giving "/a \\$b". A percent sign is doubled because Exec uses it for
// field codes, but does not itself call for quotes.
std::optional<std::string> argomento_exec(std::string_view argomento) {
  if (!utf8_valido(argomento)) return std::nullopt;
  constexpr std::string_view riservati = " \t\n\"'\\><~|&;$*?#()`";
  const bool da_quotare = argomento.find_first_of(riservati) != std::string_view::npos;
  std::string t;
  if (da_quotare) t += '"';
  for (const char c : argomento) {
    if (c == '%') {
      t += "%%";
      continue;
    }
    if (da_quotare && (c == '"' || c == '`' || c == '$' || c == '\\')) t += '\\';
    t += c;
  }
  if (da_quotare) t += '"';
  return valore_stringa(t);
}

// programma_ is computed from the member op_, as the parameter has been moved from by then; op_
// must therefore be declared before programma_ in the class. An empty percorso_programma is stored
// as ENOENT, which abilita reports later.
AvvioAutomaticoLinux::AvvioAutomaticoLinux(std::string identificatore, std::string nome,
                                           OperazioniAvvio operazioni)
    : identificatore_(std::move(identificatore)),
      nome_(std::move(nome)),
      op_(std::move(operazioni)),
      programma_(op_.percorso_programma ? op_.percorso_programma()
                                        : std::expected<std::string, int>(std::unexpect, ENOENT)) {}

fs::path AvvioAutomaticoLinux::cartella_di_sistema() {
  fs::path base = "/etc/xdg";
  if (auto dirs = ambiente("XDG_CONFIG_DIRS")) {
    // Only the first entry counts: "/x/one:/x/two" gives /x/one/autostart. Without a colon, find
    // returns npos and substr takes the whole value; an empty or relative entry leaves /etc/xdg in
    // place.
    const std::string primo = dirs->substr(0, dirs->find(':'));
    if (fs::path(primo).is_absolute()) base = primo;
  }
  return base / "autostart";
}

fs::path AvvioAutomaticoLinux::cartella_utente() {
  if (auto home = ambiente("XDG_CONFIG_HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home) / "autostart";
  }
  if (auto home = ambiente("HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home) / ".config" / "autostart";
  }
  // An empty path means that no user folder is known; callers must test for it before appending
  // the file name.
  return {};
}

std::optional<std::string> AvvioAutomaticoLinux::voce(std::string_view programma) const {
  auto exec = argomento_exec(programma);
  auto nome = valore_stringa(nome_);
  if (!exec || !nome) return std::nullopt;
  // The option stands outside the quoted program path, so it is read as a separate argument.
  return "[Desktop Entry]\nType=Application\nName=" + *nome + "\nExec=" + *exec + " --nascosto\n";
}

std::expected<void, Errore> AvvioAutomaticoLinux::abilita() {
  if (!programma_) return std::unexpected(testo_errore_os(programma_.error()));
  // A path the kernel marked as removed names no program: never written.
  if (programma_->ends_with(kCancellato)) return std::unexpected(testo_errore_os(ENOENT));
  const auto testo = voce(*programma_);
  if (!testo) return std::unexpected(testo_errore_os(EILSEQ));

  const auto scrivi_in = [&](const fs::path& cartella) {
    if (cartella.empty()) return ENOENT;
    if (const int e = op_.crea_cartelle(cartella); e != 0) return e;
    return op_.scrivi(cartella / nome_file(), *testo);
  };
  int e = scrivi_in(cartella_di_sistema());
  // Only a denial leads here; a full disk, for example, is reported as it is. If the second
  // attempt fails, its error replaces the first.
  if (accesso_negato(e)) e = scrivi_in(cartella_utente());
  if (e != 0) return std::unexpected(testo_errore_os(e));
  return {};
}

std::expected<void, Errore> AvvioAutomaticoLinux::disabilita() {
  const int e = op_.rimuovi(cartella_di_sistema() / nome_file());
  // A denial is passed over here so that a user without rights to the system folder still reaches
  // the entry in their own. In the user's folder the same denial is reported.
  if (e != 0 && !mancante(e) && !accesso_negato(e)) return std::unexpected(testo_errore_os(e));

  const fs::path utente = cartella_utente();
  if (utente.empty()) return {};
  if (const int u = op_.rimuovi(utente / nome_file()); u != 0 && !mancante(u)) {
    return std::unexpected(testo_errore_os(u));
  }
  return {};
}

}  // namespace qoz::piattaforma::os_linux
