// Environment, files and data protection of the Linux system adapter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "piattaforma/linux/descrittore.h"
#include "piattaforma/linux/protezione_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/utf8.h"

namespace qoz::piattaforma::os_linux {

namespace fs = std::filesystem;

std::optional<std::string> SistemaLinux::variabile(std::string_view nome) const {
  if (nome.empty() || nome.find('\0') != std::string_view::npos ||
      nome.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  const char* valore = std::getenv(std::string(nome).c_str());
  if (valore == nullptr || !utf8_valido(valore)) return std::nullopt;
  return std::string(valore);
}

std::optional<fs::path> SistemaLinux::cartella_dati_locali() const {
  if (auto xdg = variabile("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  if (auto home = variabile("HOME"); home && !home->empty()) {
    return fs::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::expected<std::string, Errore> SistemaLinux::leggi_file(const fs::path& p) const {
  // Non-blocking, so that a FIFO or a device standing in the file's place never hangs the
  // caller (the UI thread reads the store); only a regular file is read.
  DescrittoreFile fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valido()) return errore_os();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errore_os();
  if (!S_ISREG(st.st_mode))
    return std::unexpected(testo_errore_os(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return leggi_tutto(fd.get());
}

std::expected<void, Errore> SistemaLinux::scrivi_file(const fs::path& p, std::string_view byte) {
  // Our files are per user: created readable and writable by the owner only.
  DescrittoreFile fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valido()) return errore_os();
  if (auto scritto = scrivi_tutto(fd.get(), byte); !scritto) return scritto;
  return fd.chiudi();
}

std::expected<void, Errore> SistemaLinux::rinomina(const fs::path& da, const fs::path& a) {
  if (::rename(da.c_str(), a.c_str()) != 0) return errore_os();
  return {};
}

std::expected<void, Errore> SistemaLinux::crea_cartelle(const fs::path& p) {
  fs::path corrente;
  for (const fs::path& parte : p) {
    corrente /= parte;
    if (parte.empty()) continue;  // the end of a path with a trailing "/"
    if (::mkdir(corrente.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) return errore_os();
    struct stat st {};
    if (::stat(corrente.c_str(), &st) != 0) return errore_os();
    if (!S_ISDIR(st.st_mode)) return std::unexpected(testo_errore_os(ENOTDIR));
  }
  return {};
}

std::expected<void, Errore> SistemaLinux::rimuovi_file(const fs::path& p) {
  if (::unlink(p.c_str()) != 0) return errore_os();
  return {};
}

std::expected<void, Errore> SistemaLinux::rimuovi_albero(const fs::path& p) {
  // remove_all removes symbolic links themselves and never descends through them.
  std::error_code ec;
  const auto rimossi = fs::remove_all(p, ec);
  if (ec) return std::unexpected(testo_errore_os(ec.value()));
  if (rimossi == 0) return std::unexpected(testo_errore_os(ENOENT));
  return {};
}

std::expected<std::string, Errore> SistemaLinux::proteggi(std::string_view dati) {
  const auto base = cartella_dati_locali();
  if (!base) return std::unexpected(Errore("cartella dei dati dell'utente non disponibile"));
  return proteggi_per_utente(*base, dati);
}

std::optional<std::string> SistemaLinux::sproteggi(std::string_view dati) {
  const auto base = cartella_dati_locali();
  if (!base) return std::nullopt;
  return sproteggi_per_utente(*base, dati);
}

}  // namespace qoz::piattaforma::os_linux
