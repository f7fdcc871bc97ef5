// Environment, known folder, files and data protection of the Windows system adapter.
#include <windows.h>
// After windows.h:
#include <dpapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "piattaforma/windows/sistema_windows.h"
#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace fs = std::filesystem;

namespace {

struct ChiudiHandle {
  void operator()(void* h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, ChiudiHandle>;

std::unexpected<Errore> ultimo_errore() { return std::unexpected(testo_ultimo_errore()); }

// WriteFile and ReadFile take at most a DWORD at a time.
constexpr std::size_t BLOCCO = 1u << 30;

// Removes one entry of a tree: a link (a reparse point) is removed itself, never followed.
bool rimuovi_voce(const std::wstring& percorso, DWORD attributi, DWORD& errore) {
  const bool cartella = (attributi & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (cartella && (attributi & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW dati{};
    HANDLE ricerca = FindFirstFileExW((percorso + L"\\*").c_str(), FindExInfoBasic, &dati,
                                      FindExSearchNameMatch, nullptr, 0);
    if (ricerca == INVALID_HANDLE_VALUE) {
      errore = GetLastError();
      return false;
    }
    bool tutto = true;
    do {
      const std::wstring nome = dati.cFileName;
      if (nome == L"." || nome == L"..") continue;
      tutto = rimuovi_voce(percorso + L"\\" + nome, dati.dwFileAttributes, errore) && tutto;
    } while (FindNextFileW(ricerca, &dati));
    FindClose(ricerca);
    if (!tutto) return false;
  }
  if ((attributi & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(percorso.c_str(), attributi & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!(cartella ? RemoveDirectoryW(percorso.c_str()) : DeleteFileW(percorso.c_str()))) {
    errore = GetLastError();
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> SistemaWindows::variabile(std::string_view nome) const {
  if (nome.empty() || nome.find('\0') != std::string_view::npos ||
      nome.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto largo_nome = largo(nome);
  if (!largo_nome) return std::nullopt;
  std::wstring valore(64, L'\0');
  // The value may change between the calls: ask again until it fits.
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(largo_nome->c_str(), valore.data(),
                                            static_cast<DWORD>(valore.size()));
    if (n == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;  // not set
      return std::string();
    }
    if (n < valore.size()) {
      valore.resize(n);
      return stretto(valore);
    }
    valore.resize(n);
  }
}

std::optional<fs::path> SistemaWindows::cartella_dati_locali() const {
  PWSTR percorso = nullptr;
  const HRESULT esito = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &percorso);
  std::optional<fs::path> cartella;
  if (SUCCEEDED(esito) && percorso != nullptr) cartella = fs::path(std::wstring(percorso));
  CoTaskMemFree(percorso);  // also when the call fails
  return cartella;
}

std::expected<std::string, Errore> SistemaWindows::leggi_file(const fs::path& p) const {
  // Shared for deleting too, so that a rename over the file is never refused while it is read.
  Handle h(CreateFileW(p.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return ultimo_errore();
  // Only a file on disk: a pipe or a device in its place is refused without reading.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    return std::unexpected(testo_errore_os(ERROR_INVALID_FUNCTION));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return ultimo_errore();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(testo_errore_os(ERROR_DIRECTORY));
  }
  std::string contenuto;
  std::string blocco(64 * 1024, '\0');
  for (;;) {
    DWORD letti = 0;
    if (!ReadFile(h.get(), blocco.data(), static_cast<DWORD>(blocco.size()), &letti, nullptr)) {
      return ultimo_errore();
    }
    if (letti == 0) return contenuto;
    contenuto.append(blocco.data(), letti);
  }
}

std::expected<void, Errore> SistemaWindows::scrivi_file(const fs::path& p, std::string_view byte) {
  Handle h(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return ultimo_errore();
  while (!byte.empty()) {
    const auto n = static_cast<DWORD>(std::min(byte.size(), BLOCCO));
    DWORD scritti = 0;
    if (!WriteFile(h.get(), byte.data(), n, &scritti, nullptr)) return ultimo_errore();
    byte.remove_prefix(scritti);
  }
  HANDLE grezzo = h.release();
  if (!CloseHandle(grezzo)) return ultimo_errore();
  return {};
}

// Renames with POSIX semantics (Windows 10 1607 and later, on NTFS): the target is replaced
// even while others hold it open. False, with the error in GetLastError, when that cannot be.
static bool rinomina_posix(const fs::path& da, const fs::path& a) {
  Handle h(CreateFileW(da.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return false;
  const std::wstring& nome = a.native();
  const std::size_t dimensione = sizeof(FILE_RENAME_INFO) + nome.size() * sizeof(wchar_t);
  std::vector<std::byte> spazio(dimensione);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(spazio.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nome.size() * sizeof(wchar_t));
  std::copy(nome.begin(), nome.end(), info->FileName);
  // FileRenameInfoEx: the toolchain's headers name it only for a later Windows version.
  constexpr auto RINOMINA_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(h.get(), RINOMINA_EX, info, static_cast<DWORD>(dimensione)) !=
         0;
}

std::expected<void, Errore> SistemaWindows::rinomina(const fs::path& da, const fs::path& a) {
  if (rinomina_posix(da, a)) return {};
  // A target that another thread or process holds open (a reader of the store) cannot be
  // replaced until it is closed: tried again for a bounded time (under a second), so that a
  // save is not lost to a concurrent read.
  for (int prova = 0;; ++prova) {
    if (MoveFileExW(da.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD errore = GetLastError();
    if ((errore != ERROR_ACCESS_DENIED && errore != ERROR_SHARING_VIOLATION) || prova == 40) {
      return std::unexpected(testo_errore_os(errore));
    }
    Sleep(static_cast<DWORD>(std::min(1 << std::min(prova, 5), 25)));
  }
}

std::expected<void, Errore> SistemaWindows::crea_cartelle(const fs::path& p) {
  fs::path corrente = p.root_path();
  for (const fs::path& parte : p.relative_path()) {
    corrente /= parte;
    if (parte.empty()) continue;  // the end of a path with a trailing separator
    if (CreateDirectoryW(corrente.c_str(), nullptr)) continue;
    const DWORD errore = GetLastError();
    if (errore != ERROR_ALREADY_EXISTS) return std::unexpected(testo_errore_os(errore));
    const DWORD attributi = GetFileAttributesW(corrente.c_str());
    if (attributi == INVALID_FILE_ATTRIBUTES) return ultimo_errore();
    if ((attributi & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(testo_errore_os(ERROR_DIRECTORY));
    }
  }
  return {};
}

std::expected<void, Errore> SistemaWindows::rimuovi_file(const fs::path& p) {
  if (!DeleteFileW(p.c_str())) return ultimo_errore();
  return {};
}

std::expected<void, Errore> SistemaWindows::rimuovi_albero(const fs::path& p) {
  const DWORD attributi = GetFileAttributesW(p.c_str());
  if (attributi == INVALID_FILE_ATTRIBUTES) return ultimo_errore();
  DWORD errore = ERROR_SUCCESS;
  if (!rimuovi_voce(p.native(), attributi, errore)) return std::unexpected(testo_errore_os(errore));
  return {};
}

std::expected<std::string, Errore> SistemaWindows::proteggi(std::string_view dati) {
  DATA_BLOB ingresso{static_cast<DWORD>(dati.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(dati.data()))};
  DATA_BLOB uscita{};
  if (dati.size() > MAXDWORD) return std::unexpected(testo_errore_os(ERROR_INVALID_PARAMETER));
  if (!CryptProtectData(&ingresso, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &uscita)) {
    return ultimo_errore();
  }
  std::string protetti(reinterpret_cast<const char*>(uscita.pbData), uscita.cbData);
  LocalFree(uscita.pbData);
  return protetti;
}

std::optional<std::string> SistemaWindows::sproteggi(std::string_view dati) {
  if (dati.empty() || dati.size() > MAXDWORD) return std::nullopt;
  DATA_BLOB ingresso{static_cast<DWORD>(dati.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(dati.data()))};
  DATA_BLOB uscita{};
  if (!CryptUnprotectData(&ingresso, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &uscita)) {
    return std::nullopt;
  }
  std::string chiari(reinterpret_cast<const char*>(uscita.pbData), uscita.cbData);
  SecureZeroMemory(uscita.pbData, uscita.cbData);
  LocalFree(uscita.pbData);
  return chiari;
}

}  // namespace qoz::piattaforma::os_windows
