// Machine facts and the maker's programs installed for the current user, read anew from the
// system port at every call. Neither reader fails: every missing piece has a fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/sistema.h"

namespace qoz {

// The first Windows build whose product name is reported as Windows 11.
inline constexpr std::uint32_t PRIMA_BUILD_WINDOWS_11 = 22000;
// The most characters a slug keeps.
inline constexpr std::size_t LUNGHEZZA_SLUG = 40;

struct Macchina {
  std::string nome;         // the computer name
  std::string sistema;      // product name and display version
  std::string processore;   // possibly empty
  std::uint32_t ramGb = 0;  // installed memory in whole GiB; 0 when unknown

  bool operator==(const Macchina&) const = default;
};

struct ProgrammaInstallato {
  std::string slug;
  std::string nome;
  std::string versione;  // never empty

  bool operator==(const ProgrammaInstallato&) const = default;
};

Macchina dati_macchina(const piattaforma::Sistema& sistema);

// The entries whose publisher names the maker, with a non-empty slug and version, sorted by
// name in byte order (stable).
std::vector<ProgrammaInstallato> programmi_installati(const piattaforma::Sistema& sistema);

// Lower-cased name with every character other than an ASCII letter or digit turned into "-",
// "-" trimmed from both ends, cut to LUNGHEZZA_SLUG characters; possibly empty.
std::string slug_da_nome(std::string_view nome);

// {"nome", "sistema", "processore", "ramGb"}; callers that must not send the name erase it.
nlohmann::json json_macchina(const Macchina& macchina);

}  // namespace qoz
