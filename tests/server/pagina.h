// The HTML of the confirmation page that the browser opens while a PC is being linked.
#pragma once

#include <string>
#include <string_view>

namespace qoz::finti {

// The page with the code and the button that confirms it (a form POST to the same address).
std::string pagina_conferma(std::string_view codice, std::string_view email);
// The page after the confirmation.
std::string pagina_confermata(std::string_view codice, std::string_view email);
// The page for a link request that is unknown, expired or already used.
std::string pagina_scaduta();

}  // namespace qoz::finti
