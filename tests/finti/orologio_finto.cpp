/*
 * Keeps virtual time as one elapsed duration, from which adesso is derived, beside a wall clock in
 * milliseconds. A sleeper posts its end in scadenze_ and waits on cv_ until the elapsed time
 * reaches it. Advancing moves both clocks under m_ and wakes the waiters, while setting the wall
 * clock alone wakes nobody.
 */
#include "orologio_finto.h"

#include <algorithm>

namespace qoz::finti {

using piattaforma::Durata;
using piattaforma::Istante;

OrologioFinto::OrologioFinto(std::int64_t ms_unix_iniziale) : ms_unix_(ms_unix_iniziale) {}

Istante OrologioFinto::adesso() const {
  std::lock_guard l(m_);
  // A fixed, far-from-zero origin keeps "now minus a few hours" meaningful.
  return Istante{} + std::chrono::hours(1'000'000) + trascorso_;
}

std::int64_t OrologioFinto::ms_unix() const {
  std::lock_guard l(m_);
  return ms_unix_;
}

void OrologioFinto::dormi(Durata d) {
  std::unique_lock l(m_);
  // The end is fixed once: with 5 s elapsed, a 2 s sleep ends at 7 s. A zero or negative sleep
  // ends now and returns without blocking.
  const Durata fine = trascorso_ + std::max(d, Durata::zero());
  scadenze_.push_back(fine);
  cv_.notify_all();
  cv_.wait(l, [&] { return trascorso_ >= fine; });
  // Erases one entry only; sleeps with equal ends are interchangeable, so it need not be this
  // thread's own.
  scadenze_.erase(std::find(scadenze_.begin(), scadenze_.end(), fine));
  cv_.notify_all();
}

void OrologioFinto::avanza(Durata d) {
  std::lock_guard l(m_);
  trascorso_ += d;
  ms_unix_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  cv_.notify_all();
}

void OrologioFinto::imposta_ms_unix(std::int64_t ms) {
  std::lock_guard l(m_);
  ms_unix_ = ms;
}

std::size_t OrologioFinto::dormienti() const {
  std::lock_guard l(m_);
  return scadenze_.size();
}

bool OrologioFinto::attendi_dormienti(std::size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock l(m_);
  return cv_.wait_for(l, limite, [&] { return scadenze_.size() >= n; });
}

bool OrologioFinto::avanza_al_prossimo_risveglio(std::size_t volte) {
  for (std::size_t i = 0; i < volte; ++i) {
    std::unique_lock l(m_);
    // Only sleeps that have not yet ended count: a woken thread may still be on its way out.
    auto in_attesa = [&] {
      return std::any_of(scadenze_.begin(), scadenze_.end(),
                         [&](Durata f) { return f > trascorso_; });
    };
    if (!cv_.wait_for(l, std::chrono::seconds(10), in_attesa)) return false;
    Durata prima = Durata::max();
    for (Durata f : scadenze_)
      if (f > trascorso_) prima = std::min(prima, f);
    // With 5 s elapsed and sleeps ending at 7 s and 9 s, the step is 2 s and the wall clock gains
    // 2000 ms.
    const Durata passo = prima - trascorso_;
    trascorso_ = prima;
    ms_unix_ += std::chrono::duration_cast<std::chrono::milliseconds>(passo).count();
    cv_.notify_all();
  }
  return true;
}

}  // namespace qoz::finti
