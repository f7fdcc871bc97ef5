// A start-at-log-on port for tests: counts the calls and fails on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "piattaforma/avvio_automatico.h"

namespace qoz::finti {

class AvvioAutomaticoFinto final : public piattaforma::AvvioAutomatico {
 public:
  std::expected<void, Errore> abilita() override;
  std::expected<void, Errore> disabilita() override;

  int abilitazioni() const;
  int disabilitazioni() const;
  // Whether the entry is there: set by a successful abilita, cleared by a successful disabilita.
  bool attivo() const;
  // Errors the next calls give (kept until changed).
  void imposta_guasti(std::optional<std::string> abilita, std::optional<std::string> disabilita);

 private:
  mutable std::mutex m_;
  int abilitazioni_ = 0;
  int disabilitazioni_ = 0;
  bool attivo_ = false;
  std::optional<std::string> guasto_abilita_;
  std::optional<std::string> guasto_disabilita_;
};

}  // namespace qoz::finti
