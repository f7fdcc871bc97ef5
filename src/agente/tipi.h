// Records shared by the agent's modules that App holds: releases, update states, the pending link.
#pragma once

#include <map>
#include <string>

namespace qoz {

// One published release, as the server lists it.
struct Rilascio {
  std::string slug;
  std::string versione;
  std::string indirizzo;
  std::string sha256;
  std::string firma;

  bool operator==(const Rilascio&) const = default;
};

// Product slug to its update status text.
using StatiAggiornamento = std::map<std::string, std::string>;

// The pending link: the confirmation code and the page where the user confirms it.
struct CollegamentoInAttesa {
  std::string codice;
  std::string indirizzo;

  bool operator==(const CollegamentoInAttesa&) const = default;
};

}  // namespace qoz
