/*
 * Runs a callable on a new thread whose stack size the caller picks, and blocks until it ends.
 * Because of that wait, the callable and its outcome can live in the caller's frame and need no
 * lock.
 */
#include "piattaforma/linux/pila_linux.h"

#include <pthread.h>

#include <utility>

#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::os_linux {

namespace {

struct Lavoro {
  std::function<void()> corpo;
  bool anomalo = false;
};

void* esegui(void* dati) {
  auto* lavoro = static_cast<Lavoro*>(dati);
  try {
    lavoro->corpo();
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it becomes a flag
    // that the caller reads after the join.
    lavoro->anomalo = true;
  }
  return nullptr;
}

// Owns the attribute object for its scope.
class Attributi {
 public:
  Attributi() : esito_(pthread_attr_init(&attr_)) {}
  ~Attributi() {
    if (esito_ == 0) pthread_attr_destroy(&attr_);
  }
  Attributi(const Attributi&) = delete;
  Attributi& operator=(const Attributi&) = delete;
  int esito() const { return esito_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  int esito_;
};

}  // namespace

std::expected<void, Errore> esegui_con_pila(std::size_t pila, std::function<void()> lavoro) {
  Attributi attr;
  if (attr.esito() != 0) return std::unexpected(testo_errore_os(attr.esito()));
  // The pthread calls return their error number instead of setting errno; a size below
  // PTHREAD_STACK_MIN fails here.
  if (const int e = pthread_attr_setstacksize(attr.get(), pila); e != 0) {
    return std::unexpected(testo_errore_os(e));
  }
  Lavoro dati{std::move(lavoro)};
  pthread_t thread{};
  if (const int e = pthread_create(&thread, attr.get(), esegui, &dati); e != 0) {
    return std::unexpected(testo_errore_os(e));
  }
  // Joining a joinable thread of our own cannot fail.
  (void)pthread_join(thread, nullptr);
  if (dati.anomalo) return std::unexpected(std::string("il lavoro è terminato in modo anomalo"));
  return {};
}

}  // namespace qoz::piattaforma::os_linux
