// A small fixed pool of worker threads for blocking work. The threads start at the first job,
// are detached and never joined: the process may end while one runs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace qoz::shell::gtk {

class PoolLavori {
 public:
  explicit PoolLavori(std::size_t fili);
  ~PoolLavori();  // idle workers end; a running job finishes first
  PoolLavori(const PoolLavori&) = delete;
  PoolLavori& operator=(const PoolLavori&) = delete;

  void aggiungi(std::function<void()> lavoro);

  struct Stato;  // shared with the workers

 private:
  std::shared_ptr<Stato> stato_;
  std::size_t fili_;
  bool avviato_ = false;
};

}  // namespace qoz::shell::gtk
