// Data protection for the current user: AES-256-GCM under a random 32-byte key kept in
// <data folder>/Corvanta/Protezione/chiave (file 0600 in a folder 0700, owned by the user).
// Protected form: format byte 0x01, 12-byte random nonce, ciphertext, 16-byte tag; the format
// byte is authenticated too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "piattaforma/sistema.h"

namespace qoz::piattaforma::os_linux {

// Creates the key on first use; a concurrent first use by another process or thread ends up
// with the same key.
std::expected<std::string, Errore> proteggi_per_utente(const std::filesystem::path& cartella_dati,
                                                       std::string_view dati);
// Never creates the key: without it, or for data made under another key, nullopt.
std::optional<std::string> sproteggi_per_utente(const std::filesystem::path& cartella_dati,
                                                std::string_view dati);

// Where the key lives under the data folder.
std::filesystem::path file_chiave(const std::filesystem::path& cartella_dati);

}  // namespace qoz::piattaforma::os_linux
