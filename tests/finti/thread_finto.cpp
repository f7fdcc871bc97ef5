/*
 * Runs each job on a real detached thread and keeps two name lists under one mutex: accepted
 * starts, and those still running. A finishing thread removes one entry and wakes the waiters. The
 * threads use this object through its pointer, so it must outlive them.
 */
#include "thread_finto.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qoz::finti {

std::expected<void, piattaforma::Errore> ThreadFinto::avvia(std::string_view nome,
                                                            std::function<void()> lavoro) {
  if (rifiuta.load()) return std::unexpected(std::string("thread non disponibile"));
  std::string n(nome);
  {
    // Registered before the thread exists, so a count or wait right after the start already
    // includes it.
    std::lock_guard blocco(m_);
    nomi_.push_back(n);
    attivi_.push_back(n);
  }
  std::thread([this, n, lavoro = std::move(lavoro)]() mutable {
    lavoro();
    lavoro = nullptr;  // what the work holds goes before the thread counts as ended
    std::lock_guard blocco(m_);
    attivi_.erase(std::ranges::find(attivi_, n));
    cv_.notify_all();
  }).detach();
  return {};
}

std::vector<std::string> ThreadFinto::nomi() const {
  std::lock_guard blocco(m_);
  return nomi_;
}

std::size_t ThreadFinto::in_corso() const {
  std::lock_guard blocco(m_);
  return attivi_.size();
}

bool ThreadFinto::attendi_fine(std::chrono::milliseconds limite, std::string_view escluso) const {
  std::unique_lock blocco(m_);
  return cv_.wait_for(blocco, limite, [&] {
    return std::ranges::all_of(attivi_, [&](const std::string& a) { return a == escluso; });
  });
}

}  // namespace qoz::finti
