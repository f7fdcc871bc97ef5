// UTF-8 and the UTF-16 of the Windows wide API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qoz::piattaforma::os_windows {

// nullopt for bytes that are not well-formed UTF-8.
std::optional<std::wstring> largo(std::string_view utf8);
// nullopt for text with an unpaired surrogate.
std::optional<std::string> stretto(std::wstring_view utf16);
// Unpaired surrogates become U+FFFD.
std::string stretto_riparato(std::wstring_view utf16);

// "<system message for the code> (os error <code>)"
std::string testo_errore_os(unsigned long codice);
// The same for GetLastError().
std::string testo_ultimo_errore();

}  // namespace qoz::piattaforma::os_windows
