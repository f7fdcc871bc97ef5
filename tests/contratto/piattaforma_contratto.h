// The adapters of the platform being built, for the contract tests that both run: the Linux
// ones natively, the Windows ones under Wine.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include "piattaforma/windows/crittografia_windows.h"
#include "piattaforma/windows/sistema_windows.h"
#include "piattaforma/windows/testo_largo.h"
#else
#include <cstdlib>

#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#endif

namespace qoz::contratto {

#ifdef _WIN32
using CrittografiaDellaPiattaforma = piattaforma::os_windows::CrittografiaWindows;
using SistemaDellaPiattaforma = piattaforma::os_windows::SistemaWindows;

// Sets (or with nullopt removes) a variable of this process.
inline void imposta_variabile(const std::string& nome, const std::optional<std::string>& valore) {
  const auto n = piattaforma::os_windows::largo(nome).value();
  if (valore) {
    SetEnvironmentVariableW(n.c_str(), piattaforma::os_windows::largo(*valore).value().c_str());
  } else {
    SetEnvironmentVariableW(n.c_str(), nullptr);
  }
}
#else
using CrittografiaDellaPiattaforma = piattaforma::os_linux::CrittografiaLinux;
using SistemaDellaPiattaforma = piattaforma::os_linux::SistemaLinux;

inline void imposta_variabile(const std::string& nome, const std::optional<std::string>& valore) {
  if (valore) {
    ::setenv(nome.c_str(), valore->c_str(), 1);
  } else {
    ::unsetenv(nome.c_str());
  }
}
#endif

}  // namespace qoz::contratto
