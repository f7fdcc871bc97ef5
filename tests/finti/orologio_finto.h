// A clock in virtual time: sleeps return when the test advances the time past their end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "piattaforma/orologio.h"

namespace qoz::finti {

class OrologioFinto final : public piattaforma::Orologio {
 public:
  explicit OrologioFinto(std::int64_t ms_unix_iniziale = 1'700'000'000'000);

  piattaforma::Istante adesso() const override;
  std::int64_t ms_unix() const override;
  void dormi(piattaforma::Durata d) override;

  // Moves both clocks forward and wakes the sleepers whose end has come.
  void avanza(piattaforma::Durata d);
  // Sets the wall clock alone.
  void imposta_ms_unix(std::int64_t ms);
  // Threads now inside dormi.
  std::size_t dormienti() const;
  // Waits in real time, at most `limite`, until at least n threads sleep.
  bool attendi_dormienti(std::size_t n,
                         std::chrono::milliseconds limite = std::chrono::seconds(10)) const;
  // Waits for a sleeper, then advances exactly to the earliest end of a sleep; `volte` times.
  // Handy to drive one looping thread. False when no thread came to sleep in time.
  bool avanza_al_prossimo_risveglio(std::size_t volte = 1);

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  piattaforma::Durata trascorso_{};
  std::int64_t ms_unix_;
  std::vector<piattaforma::Durata> scadenze_;  // end of each sleep under way
};

}  // namespace qoz::finti
