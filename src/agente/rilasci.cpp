#include "agente/rilasci.h"

#include "agente/applicazione.h"

namespace qoz {

// TODO(#8): the release list and the version rule; these stubs keep the callers building.

std::optional<std::vector<Rilascio>> elenco_rilasci(const Applicazione& /*app*/,
                                                    std::string_view /*token*/) {
  return std::nullopt;
}

NumeriVersione numeri_versione(std::string_view /*versione*/) { return {0}; }

bool versione_piu_nuova(std::string_view /*rilascio*/, std::string_view /*installata*/) {
  return false;
}

std::optional<Rilascio> primo_rilascio_nuovo(const std::vector<Rilascio>& /*rilasci*/,
                                             std::string_view /*slug*/,
                                             std::string_view /*installata*/) {
  return std::nullopt;
}

void aggiorna_elenco_rilasci(const Applicazione& /*app*/) {}

}  // namespace qoz
