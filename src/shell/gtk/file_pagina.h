// The embedded page files, served to the web view under the shell's own scheme.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "piattaforma/shell.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace qoz::shell::gtk {

using piattaforma::FileIncorporato;

inline constexpr std::string_view SCHEMA_PAGINA = "qoz";
inline constexpr std::string_view ORIGINE_PAGINA = "qoz://app";

// The address of a page file: "qoz://app/" + the path without its leading "/".
std::string indirizzo_pagina(std::string_view percorso);
// Whether the address lies under the page's own origin.
bool indirizzo_della_pagina(std::string_view indirizzo);

// The file at exactly this path ("/index.html"), or nullptr.
const FileIncorporato* trova_file(std::span<const FileIncorporato> file, std::string_view percorso);
// The file's bytes; nullopt when the data are not one complete Brotli stream.
std::optional<std::string> decomprimi_brotli(std::string_view compresso);

// Answers one request of the web view: the file decompressed, with its MIME type and the
// content security policy as a header; 404 for an address outside the table.
void servi_richiesta(WebKitURISchemeRequest* richiesta, std::span<const FileIncorporato> file,
                     std::string_view politica);

}  // namespace qoz::shell::gtk
