/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into readable UTF-8
 * messages. Both narrowing functions share one decoder and differ only in whether an unpaired
 * surrogate stops it or is replaced. Error messages use the repairing form, so building one cannot
 * fail on ill-formed text.
 */
#include "piattaforma/windows/testo_largo.h"

#include <windows.h>

#include "piattaforma/utf8.h"

namespace qoz::piattaforma::os_windows {
namespace {

// Decodes UTF-16; an unpaired surrogate gives U+FFFD, or stops when `rigoroso`.
bool decodifica(std::wstring_view s, std::string& out, bool rigoroso) {
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<char32_t>(s[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      const auto v = static_cast<char32_t>(s[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        utf8_aggiungi(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a low surrogate alone or a high one without its partner; one unit is consumed, so
    // the next is decoded on its own.
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (rigoroso) return false;
      utf8_aggiungi(out, 0xFFFD);
      continue;
    }
    utf8_aggiungi(out, u);
  }
  return true;
}

}  // namespace

std::optional<std::wstring> largo(std::string_view utf8) {
  if (!utf8_valido(utf8)) return std::nullopt;
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The validation above lets the lead byte alone decide the length and keeps `i + k` inside the
    // text.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::optional<std::string> stretto(std::wstring_view utf16) {
  std::string out;
  if (!decodifica(utf16, out, true)) return std::nullopt;
  return out;
}

std::string stretto_riparato(std::wstring_view utf16) {
  std::string out;
  decodifica(utf16, out, false);
  return out;
}

std::string testo_errore_os(unsigned long codice) {
  wchar_t* testo = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codice, 0, reinterpret_cast<wchar_t*>(&testo), 0, nullptr);
  std::wstring messaggio = n > 0 && testo != nullptr ? std::wstring(testo, n) : std::wstring();
  if (testo != nullptr) LocalFree(testo);
  // System messages usually end with a line break, which would split the text from the code
  // appended below.
  while (!messaggio.empty() && (messaggio.back() == L'\n' || messaggio.back() == L'\r')) {
    messaggio.pop_back();
  }
  if (messaggio.empty()) messaggio = L"errore di sistema";
  return stretto_riparato(messaggio) + " (os error " + std::to_string(codice) + ")";
}

std::string testo_ultimo_errore() { return testo_errore_os(GetLastError()); }

}  // namespace qoz::piattaforma::os_windows
