// Machine facts of the Windows system adapter: the registry and the memory status.
#include <windows.h>

#include <algorithm>

#include "piattaforma/windows/sistema_windows.h"
#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace {

// An open key, closed on every path out.
class Chiave {
 public:
  // A failed open leaves the handle null, so the object is built either way and callers must test
  // it with `operator bool` before using `get()`.
  Chiave(HKEY radice, const wchar_t* percorso) {
    if (RegOpenKeyExW(radice, percorso, 0, KEY_READ, &h_) != ERROR_SUCCESS) h_ = nullptr;
  }
  ~Chiave() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  // A copy would close the same handle twice.
  Chiave(const Chiave&) = delete;
  Chiave& operator=(const Chiave&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

constexpr const wchar_t* VERSIONE_CORRENTE = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* PROCESSORE = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const wchar_t* DISINSTALLAZIONE =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

// The text is read as raw bytes first, since the length comes in bytes and the type is known only
// after the query; it becomes UTF-16 and then UTF-8 at the end.
std::optional<std::string> testo_registro(HKEY chiave, const wchar_t* nome) {
  std::string byte(256, '\0');
  DWORD tipo = 0;
  for (;;) {
    auto n = static_cast<DWORD>(byte.size());
    const LSTATUS esito =
        RegQueryValueExW(chiave, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(byte.data()), &n);
    if (esito == ERROR_MORE_DATA) {
      // The doubling makes every retry larger even if the value changes between calls: a 300-byte
      // value fails at 256, then gets max(300, 512) = 512 bytes.
      byte.resize(std::max<std::size_t>(n, byte.size() * 2));
      continue;
    }
    if (esito != ERROR_SUCCESS) return std::nullopt;
    // On success `n` is the byte count stored, so the unused rest of the buffer is cut off before
    // it can be taken for text.
    byte.resize(n);
    break;
  }
  if (tipo != REG_SZ && tipo != REG_EXPAND_SZ && tipo != REG_MULTI_SZ) return std::nullopt;
  std::wstring testo(byte.size() / 2, L'\0');  // an odd last byte is no character
  std::copy_n(byte.data(), testo.size() * 2, reinterpret_cast<char*>(testo.data()));
  while (!testo.empty() && testo.back() == L'\0') testo.pop_back();
  // This must come after the trailing NULs are removed, or the terminators would turn into line
  // feeds too: "a\0b\0\0" becomes "a\nb".
  if (tipo == REG_MULTI_SZ) std::ranges::replace(testo, L'\0', L'\n');
  return stretto_riparato(testo);
}

std::optional<std::string> SistemaWindows::nome_host() const { return std::nullopt; }

std::optional<InfoSistema> SistemaWindows::info_sistema() const {
  const Chiave k(radici_.macchina, VERSIONE_CORRENTE);
  // Only a missing key makes the whole result empty; a missing value leaves just its own field as
  // nullopt.
  if (!k) return std::nullopt;
  return InfoSistema{testo_registro(k.get(), L"ProductName"),
                     testo_registro(k.get(), L"CurrentBuild"),
                     testo_registro(k.get(), L"DisplayVersion")};
}

std::optional<std::string> SistemaWindows::nome_processore() const {
  const Chiave k(radici_.macchina, PROCESSORE);
  if (!k) return std::nullopt;
  return testo_registro(k.get(), L"ProcessorNameString");
}

std::optional<std::uint64_t> SistemaWindows::memoria_totale_byte() const {
  MEMORYSTATUSEX stato{};
  // The call fails unless the structure size is set beforehand.
  stato.dwLength = sizeof stato;
  if (!GlobalMemoryStatusEx(&stato)) return std::nullopt;
  return stato.ullTotalPhys;
}

std::optional<std::vector<VoceDisinstallazione>> SistemaWindows::voci_disinstallazione() const {
  const Chiave radice(radici_.utente, DISINSTALLAZIONE);
  // A missing key gives nullopt, while a key without subkeys gives an empty list.
  if (!radice) return std::nullopt;
  std::vector<VoceDisinstallazione> voci;
  for (DWORD indice = 0;; ++indice) {
    wchar_t nome[256];  // key names are at most 255 characters
    // Set again on each round: the call takes the capacity including the NUL here and overwrites
    // it with the name's length without it.
    DWORD lunghezza = 256;
    const LSTATUS esito =
        RegEnumKeyExW(radice.get(), indice, nome, &lunghezza, nullptr, nullptr, nullptr, nullptr);
    if (esito == ERROR_NO_MORE_ITEMS) break;
    if (esito != ERROR_SUCCESS) continue;
    // The strict conversion skips a name with an unpaired surrogate, since a repaired one would no
    // longer match the key.
    const auto nome_utf8 = stretto(std::wstring_view(nome, lunghezza));
    if (!nome_utf8) continue;
    const Chiave voce(radice.get(), nome);
    if (!voce) continue;
    voci.push_back({*nome_utf8, testo_registro(voce.get(), L"Publisher"),
                    testo_registro(voce.get(), L"DisplayName"),
                    testo_registro(voce.get(), L"DisplayVersion")});
  }
  return voci;
}

}  // namespace qoz::piattaforma::os_windows
