#include "agente/aggiornamento_auto.h"

#include <algorithm>
#include <utility>

#include "agente/applicazione.h"
#include "agente/installazione.h"
#include "agente/rilasci.h"

namespace qoz {
namespace {

// Sets "in corso" unless the program already has an entry, in one hold of App.stati: of a pass
// and a manual update that reach one program together, only one goes ahead.
bool prendi_in_carico(const Applicazione& app, const std::string& slug) {
  auto stati = app.app().stati.blocca();
  return stati->try_emplace(slug, STATO_IN_CORSO).second;
}

}  // namespace

std::optional<Rilascio> rilascio_da_installare(const std::vector<Rilascio>& rilasci,
                                               const StatiAggiornamento& stati,
                                               const ProgrammaInstallato& programma) {
  if (stati.contains(programma.slug)) return std::nullopt;
  return primo_rilascio_nuovo(rilasci, programma.slug, programma.versione);
}

std::vector<Rilascio> rilasci_da_installare(const Applicazione& app) {
  std::vector<Rilascio> scelti;
  {
    // Released in reverse order: stati, then rilasci.
    const auto rilasci = app.app().rilasci.blocca();
    const auto stati = app.app().stati.blocca();
    for (const ProgrammaInstallato& p : programmi_installati(app.sistema())) {
      if (auto r = rilascio_da_installare(*rilasci, *stati, p)) scelti.push_back(std::move(*r));
    }
  }
  std::ranges::stable_sort(scelti, {}, [](const Rilascio& r) { return r.slug == SLUG_PROPRIO; });
  return scelti;
}

void aggiornamento_automatico(const Applicazione& app) {
  for (const Rilascio& r : rilasci_da_installare(app)) {
    if (!prendi_in_carico(app, r.slug)) continue;
    installa_rilascio(app, r);
  }
}

bool avvia_aggiornamento_automatico(const Applicazione& app) {
  return app.avvia_thread("qoz-aggiorna", [app] { aggiornamento_automatico(app); }).has_value();
}

}  // namespace qoz
