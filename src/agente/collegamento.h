// Linking this PC to the account.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qoz {

class Applicazione;

// The wait before each poll, and how long a run polls, counted from the stored link.
inline constexpr std::chrono::seconds PAUSA_COLLEGAMENTO{3};
inline constexpr std::chrono::seconds DURATA_MAX_COLLEGAMENTO{900};

// The server's answer to a start request. `segreto` lives on the linking thread alone: it
// goes out in that run's polls and nowhere else.
struct NuovoCollegamento {
  std::string codice;
  std::string segreto;
  std::string indirizzo;

  bool operator==(const NuovoCollegamento&) const = default;
};

// An object holding each of "codice", "segreto", "indirizzo" exactly once as a string (other
// members skipped), or an array of exactly three strings; nullopt for anything else.
std::optional<NuovoCollegamento> nuovo_collegamento_da_testo(std::string_view testo);

// What one poll's answer says.
enum class EsitoInterrogazione {
  ancora,     // no answer, a status other than 404, or anything but "collegato" with a token
  finito,     // 404: the request is gone
  collegato,  // "stato" is "collegato" and "token" a string
};
struct RispostaInterrogazione {
  EsitoInterrogazione esito = EsitoInterrogazione::ancora;
  std::string token;  // with collegato
};
// The reading of a 2xx poll body.
RispostaInterrogazione interrogazione_da_testo(std::string_view testo);

// Starts a linking run on a thread of its own and returns at once; nothing while one runs.
// A thread that cannot be started leaves no run behind: a later start may try again.
void avvia_collegamento(Applicazione app);

}  // namespace qoz
