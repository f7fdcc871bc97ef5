// Strict standard Base64 (RFC 4648, section 4) decoding, as release keys and signatures use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qoz {

// The bytes of `testo`; nullopt unless it is a multiple of four characters of the standard
// alphabet with canonical "=" padding and zero spare bits. Any other character, white space
// and line breaks included, fails the decoding.
std::optional<std::string> decodifica_base64(std::string_view testo);

}  // namespace qoz
