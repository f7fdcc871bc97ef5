// The status object that the page shows: built anew from stato.json, token.dat, App, the
// machine facts and the installed programs on every call; nothing is cached.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "agente/archivio.h"

namespace qoz {

class Applicazione;

// null for none, else the problem's name as a string.
nlohmann::json problema_json(std::optional<Problema> problema);

// The thirteen-key object (keys, those of macchina and of every program, in byte order).
// Never fails: every source has its default. Reads files and the registry but never the
// network; holds App.collegamento and App.errore_collegamento each alone, then App.rilasci
// and App.stati together (in that order) while the inventory is read.
nlohmann::json stato_app(const Applicazione& app);

}  // namespace qoz
