// UTF-8 checks shared by the agent and the adapters.
#pragma once

#include <string>
#include <string_view>

namespace qoz::piattaforma {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool utf8_valido(std::string_view byte);
// The bytes with every ill-formed sequence replaced by U+FFFD (maximal subparts, as Unicode
// recommends).
std::string utf8_ripara(std::string_view byte);
// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF as U+FFFD.
void utf8_aggiungi(std::string& out, char32_t c);

}  // namespace qoz::piattaforma
