/*
 * Runs queued jobs on detached threads that share one locked state. Adding a job starts the
 * threads if none run yet, then queues it and wakes one worker. The state is held by shared
 * pointer, so workers can outlive the pool object.
 */
#include "shell/gtk/pool_lavori.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qoz::shell::gtk {

struct PoolLavori::Stato {
  std::mutex blocco;
  std::condition_variable nuovo_lavoro;
  std::deque<std::function<void()>> coda;
  bool chiuso = false;
};

namespace {

void lavora(const std::shared_ptr<PoolLavori::Stato>& stato) {
  for (;;) {
    std::function<void()> lavoro;
    {
      std::unique_lock blocco(stato->blocco);
      stato->nuovo_lavoro.wait(blocco, [&] { return stato->chiuso || !stato->coda.empty(); });
      // Tested before the queue, so closing the pool discards jobs that have not started.
      if (stato->chiuso) return;
      lavoro = std::move(stato->coda.front());
      stato->coda.pop_front();
    }
    // Runs with the lock released, so other workers and aggiungi are not held up.
    try {
      lavoro();
    } catch (...) {
      // A failing job must not take the worker with it.
    }
  }
}

}  // namespace

PoolLavori::PoolLavori(std::size_t fili) : stato_(std::make_shared<Stato>()), fili_(fili) {}

PoolLavori::~PoolLavori() {
  std::lock_guard blocco(stato_->blocco);
  stato_->chiuso = true;
  stato_->nuovo_lavoro.notify_all();
}

void PoolLavori::aggiungi(std::function<void()> lavoro) {
  std::lock_guard blocco(stato_->blocco);
  if (!avviato_) {
    try {
      for (std::size_t i = 0; i < fili_; ++i) {
        std::thread([s = stato_] { lavora(s); }).detach();
        avviato_ = true;
      }
    } catch (const std::system_error&) {
      // Fewer workers, or none yet: the next job tries again.
    }
  }
  stato_->coda.push_back(std::move(lavoro));
  stato_->nuovo_lavoro.notify_one();
}

}  // namespace qoz::shell::gtk
