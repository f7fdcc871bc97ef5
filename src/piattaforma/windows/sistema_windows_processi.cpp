// Browser and installer starts of the Windows system adapter: CreateProcessW, never a shell.
#include <windows.h>

#include "piattaforma/windows/sistema_windows.h"
#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace {

std::expected<void, Errore> avvia(const wchar_t* programma, std::wstring riga, DWORD opzioni) {
  STARTUPINFOW avvio{};
  avvio.cb = sizeof avvio;
  PROCESS_INFORMATION processo{};
  if (!CreateProcessW(programma, riga.data(), nullptr, nullptr, FALSE, opzioni, nullptr, nullptr,
                      &avvio, &processo)) {
    return std::unexpected(testo_ultimo_errore());
  }
  // Not waited for.
  CloseHandle(processo.hThread);
  CloseHandle(processo.hProcess);
  return {};
}

// An argument with a NUL cannot reach the child; ill-formed UTF-8 neither.
std::optional<std::wstring> argomento(std::string_view testo) {
  if (testo.find('\0') != std::string_view::npos) return std::nullopt;
  return largo(testo);
}

}  // namespace

std::wstring argomento_quotato(std::wstring_view a, bool sempre) {
  if (!sempre && !a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(a);
  }
  std::wstring out = L"\"";
  std::size_t barre = 0;
  for (const wchar_t c : a) {
    if (c == L'\\') {
      ++barre;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    out.append(c == L'"' ? 2 * barre + 1 : barre, L'\\');
    barre = 0;
    out.push_back(c);
  }
  out.append(2 * barre, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

std::expected<void, Errore> SistemaWindows::apri_indirizzo(const std::string& indirizzo) {
  const auto a = argomento(indirizzo);
  if (!a) return std::unexpected(testo_errore_os(ERROR_INVALID_PARAMETER));
  std::wstring riga = L"\"rundll32\" \"url.dll,FileProtocolHandler\" " + argomento_quotato(*a);
  return avvia(nullptr, std::move(riga), CREATE_NO_WINDOW);
}

std::expected<void, Errore> SistemaWindows::avvia_installatore(
    const std::filesystem::path& file, const std::vector<std::string>& argomenti) {
  // The program path is always quoted: unquoted, a space in it would choose another program.
  std::wstring riga = argomento_quotato(file.native(), true);
  for (const std::string& testo : argomenti) {
    const auto a = argomento(testo);
    if (!a) return std::unexpected(testo_errore_os(ERROR_INVALID_PARAMETER));
    riga += L' ';
    riga += argomento_quotato(*a);
  }
  return avvia(file.c_str(), std::move(riga), 0);
}

}  // namespace qoz::piattaforma::os_windows
