// The one error type of every fallible step: a text saying what went wrong.
#pragma once

#include <string>

namespace qoz::piattaforma {

// Texts of the OS have the form "<system message> (os error <code>)"; the agent's own are
// short Italian phrases.
using Errore = std::string;

}  // namespace qoz::piattaforma

namespace qoz {
using piattaforma::Errore;
}  // namespace qoz
