// The built-in public key of release signatures. The agent's library only declares it: each
// program links the one key library it is built to trust (the maker's key, or the test key).
#pragma once

#include <string_view>

namespace qoz {

// 44 standard Base64 characters followed by one line feed; decodes to the 32-byte Ed25519
// public key that every release signature must verify with.
std::string_view chiave_rilasci();

}  // namespace qoz
