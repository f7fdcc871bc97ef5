// Files built into the program: the page, the shell configuration and the pictures. The
// definitions are generated at build time from ui/, config/ and icons/.
#pragma once

#include <span>
#include <string_view>

#include "piattaforma/shell.h"

namespace qoz::incorporati {

// The page files of ui/, Brotli-compressed, by exact path ("/index.html", ...).
std::span<const piattaforma::FileIncorporato> file_pagina();
// The text of config/shell.json: window record, content security policy, permissions, names.
std::string_view configurazione_shell();
// Application icon, 32 x 32 PNG (icons/qoz-32.png); the window gets this one.
std::string_view icona_applicazione();
// Tray pictures, 32 x 32 RGBA PNG.
std::string_view icona_tray();
std::string_view icona_tray_avviso();

}  // namespace qoz::incorporati
