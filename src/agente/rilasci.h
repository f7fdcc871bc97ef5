// The release list of the maker's programs and the version rule that tells a newer release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agente/tipi.h"

namespace qoz {

class Applicazione;

// A version text as numbers split at "."; never empty.
using NumeriVersione = std::vector<std::uint64_t>;

// GET /api/v1/rilasci with the bearer token on a new general client. nullopt on no answer, a
// status outside 2xx, a body that cannot be read, or a body that is not the list's JSON form.
std::optional<std::vector<Rilascio>> elenco_rilasci(const Applicazione& app,
                                                    std::string_view token);

// The release list of an answer body: one JSON array of releases, each an object with the
// five string keys exactly once (other keys skipped) or an array of exactly five strings.
// nullopt when any element is not one of those: there is no partial list.
std::optional<std::vector<Rilascio>> rilasci_da_testo(std::string_view testo);

// Never fails: a piece that is not a plain unsigned decimal counts 0.
NumeriVersione numeri_versione(std::string_view versione);
// Whether the release's version is newer than the installed one; equal is not newer.
bool versione_piu_nuova(std::string_view rilascio, std::string_view installata);
// The first entry with this slug (byte for byte) that is newer than `installata`.
std::optional<Rilascio> primo_rilascio_nuovo(const std::vector<Rilascio>& rilasci,
                                             std::string_view slug, std::string_view installata);

// The body of the worker of "controlla_aggiornamenti": with a token, a new list replaces
// App.rilasci whole and the change event is sent; a failure changes nothing and sends nothing.
void aggiorna_elenco_rilasci(const Applicazione& app);

}  // namespace qoz
