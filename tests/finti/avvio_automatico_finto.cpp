/*
 * Imitates the log-on entry with a flag and two call counters, all guarded by m_. An injected
 * error stays in force until imposta_guasti replaces it, and passing nullopt clears it.
 */
#include "avvio_automatico_finto.h"

#include <utility>

namespace qoz::finti {

std::expected<void, Errore> AvvioAutomaticoFinto::abilita() {
  std::lock_guard l(m_);
  // Counted before the error check, so failed attempts count too, while attivo_ keeps its earlier
  // value.
  ++abilitazioni_;
  if (guasto_abilita_) return std::unexpected(*guasto_abilita_);
  attivo_ = true;
  return {};
}

std::expected<void, Errore> AvvioAutomaticoFinto::disabilita() {
  std::lock_guard l(m_);
  // Same order as in abilita: a failed call is counted and leaves the entry in place.
  ++disabilitazioni_;
  if (guasto_disabilita_) return std::unexpected(*guasto_disabilita_);
  attivo_ = false;
  return {};
}

int AvvioAutomaticoFinto::abilitazioni() const {
  std::lock_guard l(m_);
  return abilitazioni_;
}

int AvvioAutomaticoFinto::disabilitazioni() const {
  std::lock_guard l(m_);
  return disabilitazioni_;
}

bool AvvioAutomaticoFinto::attivo() const {
  std::lock_guard l(m_);
  return attivo_;
}

void AvvioAutomaticoFinto::imposta_guasti(std::optional<std::string> abilita,
                                          std::optional<std::string> disabilita) {
  std::lock_guard l(m_);
  guasto_abilita_ = std::move(abilita);
  guasto_disabilita_ = std::move(disabilita);
}

}  // namespace qoz::finti
