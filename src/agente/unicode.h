// Unicode text rules of the agent, from tables generated out of the Unicode Character
// Database at build time, so every build maps text the same way without a library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qoz::unicode {

// What successivo() gives for an ill-formed sequence.
inline constexpr char32_t NON_VALIDO = 0xFFFFFFFF;

// The code point at byte i, stepping i past it; an ill-formed sequence (its maximal subpart,
// as Unicode recommends) gives NON_VALIDO and is stepped over as one. i < s.size().
char32_t successivo(std::string_view s, std::size_t& i);
// The code point ending at byte i, stepping i back to its start; NON_VALIDO if the bytes
// before i do not end in a well-formed sequence (i then steps back one byte). i > 0.
char32_t precedente(std::string_view s, std::size_t& i);

// UTF-8 to code points, each ill-formed sequence becoming U+FFFD; and back.
std::u32string da_utf8(std::string_view s);
std::string a_utf8(std::u32string_view s);

// The White_Space property.
bool spazio_bianco(char32_t c);
// Full lower-case mapping independent of language: the special cases without condition, and
// the final form of capital sigma at the end of a word.
std::u32string minuscolo(std::u32string_view s);
// The bytes without White_Space at either end; an ill-formed sequence counts as not space.
std::string_view senza_spazi(std::string_view s);

}  // namespace qoz::unicode
