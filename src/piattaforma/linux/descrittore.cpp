/*
 * Wraps POSIX descriptor calls, returning failures as text built from errno before another call
 * can overwrite it.
 */
#include "piattaforma/linux/descrittore.h"

#include <sys/stat.h>

#include <cerrno>

#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::os_linux {

std::expected<void, Errore> DescrittoreFile::chiudi() {
  const int fd = fd_;
  // Cleared first, so the destructor cannot close a number that may by then belong to another
  // file.
  fd_ = -1;
  // After close(2) the descriptor is gone even when it reports EINTR: never retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errore_os();
  return {};
}

std::unexpected<Errore> errore_os() { return std::unexpected(testo_errore_os(errno)); }

std::expected<void, Errore> scrivi_tutto(int fd, std::string_view byte) {
  while (!byte.empty()) {
    const ssize_t n = ::write(fd, byte.data(), byte.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errore_os();
    }
    // A zero return sets no errno and could repeat forever, so it is reported as EIO.
    if (n == 0) return std::unexpected(testo_errore_os(EIO));
    byte.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, Errore> leggi_tutto(int fd) {
  std::string dati;
  struct stat st {};
  // Only a reservation hint: after a failed fstat or a size of 0, as under /proc, the loop still
  // reads to the end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) dati.reserve(static_cast<std::size_t>(st.st_size));
  char blocco[65536];
  for (;;) {
    const ssize_t n = ::read(fd, blocco, sizeof blocco);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errore_os();
    }
    if (n == 0) return dati;
    dati.append(blocco, static_cast<std::size_t>(n));
  }
}

}  // namespace qoz::piattaforma::os_linux
