// The Windows adapter of the start-at-log-on port: the value "<nome>" of the Run key, machine-
// wide first and per user when access there is denied, and the StartupApproved value where
// that key already exists.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "piattaforma/avvio_automatico.h"

namespace qoz::piattaforma::os_windows {

// The roots the keys are written under, and how a key is opened (RegCreateKeyExW when `crea`,
// else RegOpenKeyExW); tests point the roots at keys of their own and can deny an opening.
struct RadiciAvvio {
  using Apri = std::function<LSTATUS(HKEY radice, const wchar_t* percorso, REGSAM accesso,
                                     bool crea, HKEY* chiave)>;
  HKEY macchina = HKEY_LOCAL_MACHINE;
  HKEY utente = HKEY_CURRENT_USER;
  Apri apri = apri_di_sistema;

  static LSTATUS apri_di_sistema(HKEY radice, const wchar_t* percorso, REGSAM accesso, bool crea,
                                 HKEY* chiave);
};

// The program's path is taken once, when the adapter is built (at start-up).
class AvvioAutomaticoWindows final : public AvvioAutomatico {
 public:
  AvvioAutomaticoWindows(std::wstring nome, std::wstring argomento, RadiciAvvio radici = {});
  // With a given program path instead of the running program's.
  AvvioAutomaticoWindows(std::wstring nome, std::wstring argomento, RadiciAvvio radici,
                         std::wstring programma);

  std::expected<void, Errore> abilita() override;
  std::expected<void, Errore> disabilita() override;

  // The command line written: the program path quoted, a space, the argument.
  std::wstring riga_comando() const;

 private:
  LSTATUS abilita_sotto(HKEY radice) const;
  LSTATUS rimuovi_sotto(HKEY radice) const;

  std::wstring nome_;
  std::wstring argomento_;
  RadiciAvvio radici_;
  std::wstring programma_;
};

}  // namespace qoz::piattaforma::os_windows
