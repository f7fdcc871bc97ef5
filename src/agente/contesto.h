// The shell context: window record, policy, permissions, names, page files and window icon,
// all fixed at build time.
#pragma once

#include <expected>
#include <string_view>

#include "piattaforma/shell.h"

namespace qoz {

// The context from the configuration text, the embedded page files, the version and the
// application icon; an error naming what is wrong in the configuration.
std::expected<piattaforma::ContestoShell, Errore> contesto_da_configurazione(
    std::string_view configurazione);
// The context from the embedded configuration. Start-up builds it once, on a thread of its own.
std::expected<piattaforma::ContestoShell, Errore> crea_contesto();

}  // namespace qoz
