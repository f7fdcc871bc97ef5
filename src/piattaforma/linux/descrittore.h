// Small POSIX file helpers shared by the Linux file and data-protection adapters.
#pragma once

#include <unistd.h>

#include <expected>
#include <string>
#include <string_view>

#include "piattaforma/sistema.h"

namespace qoz::piattaforma::os_linux {

// Owns a file descriptor; closes it on destruction.
class DescrittoreFile {
 public:
  explicit DescrittoreFile(int fd = -1) : fd_(fd) {}
  ~DescrittoreFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  DescrittoreFile(const DescrittoreFile&) = delete;
  DescrittoreFile& operator=(const DescrittoreFile&) = delete;

  int get() const { return fd_; }
  bool valido() const { return fd_ >= 0; }
  // Closes now and reports the error of close(2).
  std::expected<void, Errore> chiudi();

 private:
  int fd_;
};

// The error of the last failed call (errno) as "<text> (os error <n>)".
std::unexpected<Errore> errore_os();

// Writes every byte, continuing after partial writes and interruptions.
std::expected<void, Errore> scrivi_tutto(int fd, std::string_view byte);
// Reads until the end of the file.
std::expected<std::string, Errore> leggi_tutto(int fd);

}  // namespace qoz::piattaforma::os_linux
