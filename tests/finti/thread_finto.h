// Thread starts for tests: real threads that the test can count, wait for, or refuse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "piattaforma/thread.h"

namespace qoz::finti {

class ThreadFinto final : public piattaforma::Thread {
 public:
  std::expected<void, piattaforma::Errore> avvia(std::string_view nome,
                                                 std::function<void()> lavoro) override;

  // While true every start fails with "thread non disponibile".
  std::atomic<bool> rifiuta{false};

  // Names of every thread started (refused ones excluded), in order.
  std::vector<std::string> nomi() const;
  // Threads started whose work has not returned.
  std::size_t in_corso() const;
  // Waits in real time, at most `limite`, until no started thread is running; threads named in
  // `escluso` (a long-lived loop) are not waited for.
  bool attendi_fine(std::chrono::milliseconds limite = std::chrono::seconds(10),
                    std::string_view escluso = {}) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> nomi_;
  std::vector<std::string> attivi_;
};

}  // namespace qoz::finti
