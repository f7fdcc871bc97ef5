// The shell context: window record, policy, permissions, names, page files and window icon,
// all fixed at build time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "piattaforma/shell.h"

namespace qoz {

// The context from the configuration text, the embedded page files, the version and the
// application icon; an error naming what is wrong in the configuration.
std::expected<piattaforma::ContestoShell, Errore> contesto_da_configurazione(
    std::string_view configurazione);
// The context from the embedded configuration.
std::expected<piattaforma::ContestoShell, Errore> crea_contesto();
// The application identifier and product name of the embedded configuration; empty when it
// cannot be read.
struct IdentitaApplicazione {
  std::string identificatore;
  std::string nome_prodotto;
};
IdentitaApplicazione identita_applicazione();

}  // namespace qoz
