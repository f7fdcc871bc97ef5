/*
 * Turns the program's start at log-on on and off through a value in the Run registry key. Both
 * operations try the machine root first and go on to the user root, enabling only when access is
 * denied, disabling also after a success. Every key is opened through `radici_`, which supplies
 * the two roots and the opening function, while the value name, argument and program path are
 * fixed at construction.
 */
#include "piattaforma/windows/avvio_automatico_windows.h"

#include <array>
#include <utility>

#include "piattaforma/windows/sistema_windows.h"
#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace {

constexpr const wchar_t* RUN = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVATI =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Enabled, in the form the shell's start-up list writes.
constexpr std::array<BYTE, 12> ABILITATO = {0x02};

// Owns one registry handle and closes it on scope exit. `indirizzo` is meant for a single open: a
// second one would overwrite the first handle without closing it.
class Chiave {
 public:
  Chiave() = default;
  ~Chiave() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  Chiave(const Chiave&) = delete;
  Chiave& operator=(const Chiave&) = delete;
  HKEY* indirizzo() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

std::wstring programma_in_esecuzione() {
  std::wstring percorso(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetModuleFileNameW(nullptr, percorso.data(), static_cast<DWORD>(percorso.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller count means that it fitted.
    // Otherwise the buffer doubles, from 260 to 520 characters and so on. An empty result stands
    // for failure, which `abilita` checks.
    if (n < percorso.size()) {
      percorso.resize(n);
      return percorso;
    }
    percorso.resize(percorso.size() * 2);
  }
}

std::expected<void, Errore> esito(LSTATUS codice) {
  if (codice == ERROR_SUCCESS) return {};
  return std::unexpected(testo_errore_os(static_cast<unsigned long>(codice)));
}

}  // namespace

// With `crea` an existing key is opened and a missing one made; without it a missing key gives
// ERROR_FILE_NOT_FOUND, which the callers treat as nothing to do.
LSTATUS RadiciAvvio::apri_di_sistema(HKEY radice, const wchar_t* percorso, REGSAM accesso,
                                     bool crea, HKEY* chiave) {
  if (crea)
    return RegCreateKeyExW(radice, percorso, 0, nullptr, 0, accesso, nullptr, chiave, nullptr);
  return RegOpenKeyExW(radice, percorso, 0, accesso, chiave);
}

AvvioAutomaticoWindows::AvvioAutomaticoWindows(std::wstring nome, std::wstring argomento,
                                               RadiciAvvio radici)
    : AvvioAutomaticoWindows(std::move(nome), std::move(argomento), std::move(radici),
                             programma_in_esecuzione()) {}

AvvioAutomaticoWindows::AvvioAutomaticoWindows(std::wstring nome, std::wstring argomento,
                                               RadiciAvvio radici, std::wstring programma)
    : nome_(std::move(nome)),
      argomento_(std::move(argomento)),
      radici_(std::move(radici)),
      programma_(std::move(programma)) {}

std::wstring AvvioAutomaticoWindows::riga_comando() const {
  // Quoted: unquoted, a space in the path would start another program at log-on.
  return argomento_quotato(programma_, true) + L" " + argomento_;
}

LSTATUS AvvioAutomaticoWindows::abilita_sotto(HKEY radice) const {
  Chiave run;
  if (const LSTATUS e = radici_.apri(radice, RUN, KEY_READ | KEY_WRITE, true, run.indirizzo());
      e != ERROR_SUCCESS) {
    return e;
  }
  const std::wstring riga = riga_comando();
  // The size is in bytes and includes the terminating NUL, as REG_SZ expects: 30 characters give
  // 62 bytes.
  if (const LSTATUS e = RegSetValueExW(run.get(), nome_.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(riga.c_str()),
                                       static_cast<DWORD>((riga.size() + 1) * sizeof(wchar_t)));
      e != ERROR_SUCCESS) {
    return e;
  }
  Chiave approvati;
  // Opened without creating: where the key is missing, no stored state can hold the entry back.
  // Where it exists, the write below replaces an earlier state under the same name, so an entry
  // switched off there is on again.
  const LSTATUS aperta = radici_.apri(radice, APPROVATI, KEY_WRITE, false, approvati.indirizzo());
  if (aperta == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (aperta != ERROR_SUCCESS) return aperta;
  return RegSetValueExW(approvati.get(), nome_.c_str(), 0, REG_BINARY, ABILITATO.data(),
                        static_cast<DWORD>(ABILITATO.size()));
}

// A missing key or value counts as success, so removal can be repeated.
LSTATUS AvvioAutomaticoWindows::rimuovi_sotto(HKEY radice) const {
  Chiave run;
  const LSTATUS aperta = radici_.apri(radice, RUN, KEY_WRITE, false, run.indirizzo());
  if (aperta == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (aperta != ERROR_SUCCESS) return aperta;
  const LSTATUS e = RegDeleteValueW(run.get(), nome_.c_str());
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

std::expected<void, Errore> AvvioAutomaticoWindows::abilita() {
  if (programma_.empty()) return std::unexpected(testo_errore_os(ERROR_FILE_NOT_FOUND));
  const LSTATUS macchina = abilita_sotto(radici_.macchina);
  // Only a denied access leads to the user root; success or another error is final, so a success
  // under the machine root writes no second entry for the user.
  if (macchina != ERROR_ACCESS_DENIED) return esito(macchina);
  return esito(abilita_sotto(radici_.utente));
}

std::expected<void, Errore> AvvioAutomaticoWindows::disabilita() {
  const LSTATUS macchina = rimuovi_sotto(radici_.macchina);
  // A denied machine root is passed over so that an account without rights there can still remove
  // its own entry; the user root then decides the result.
  if (macchina != ERROR_SUCCESS && macchina != ERROR_ACCESS_DENIED) return esito(macchina);
  return esito(rimuovi_sotto(radici_.utente));
}

}  // namespace qoz::piattaforma::os_windows
