/*
 * Lets any thread hand work to the one recorded as the UI thread, through idle sources on GLib's
 * default main context. Work can be queued and left, or queued and waited for; waiting needs that
 * context to be iterated, or the caller blocks.
 */
#include "shell/gtk/ciclo_ui.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {
namespace {

// Until it is set it holds the id of no thread, so `su_thread_ui` is false everywhere.
std::atomic<std::thread::id> thread_ui;

gboolean esegui_lavoro(gpointer dati) {
  (*static_cast<std::function<void()>*>(dati))();
  return G_SOURCE_REMOVE;
}

void elimina_lavoro(gpointer dati) { delete static_cast<std::function<void()>*>(dati); }

}  // namespace

void imposta_thread_ui() { thread_ui.store(std::this_thread::get_id()); }

bool su_thread_ui() { return thread_ui.load() == std::this_thread::get_id(); }

void verifica_thread_ui(std::source_location chiamante) {
  if (su_thread_ui()) return;
  std::fprintf(stderr, "%s:%u: %s fuori dal thread dell'interfaccia\n", chiamante.file_name(),
               static_cast<unsigned>(chiamante.line()), chiamante.function_name());
  std::abort();
}

// An idle source rather than g_main_context_invoke: that one runs the function on the calling
// thread whenever it can acquire the context, which is not the UI thread.
void posta_su_ui(std::function<void()> lavoro, int priorita) {
  // The source owns this heap copy and frees it through `elimina_lavoro` when it is destroyed,
  // even if it never ran.
  g_idle_add_full(priorita, esegui_lavoro, new std::function<void()>(std::move(lavoro)),
                  elimina_lavoro);
}

void esegui_su_ui(const std::function<void()>& lavoro) {
  // Queueing and waiting here would block the very thread that has to run the work.
  if (su_thread_ui()) {
    lavoro();
    return;
  }
  struct Attesa {
    std::mutex blocco;
    std::condition_variable fatto_cv;
    bool fatto = false;
  };
  auto attesa = std::make_shared<Attesa>();
  // `lavoro` can be captured by reference because the caller does not return before it has run.
  posta_su_ui([attesa, &lavoro] {
    lavoro();
    std::lock_guard blocco(attesa->blocco);
    attesa->fatto = true;
    attesa->fatto_cv.notify_all();
  });
  std::unique_lock blocco(attesa->blocco);
  // The flag covers work that finished before the wait began, as well as spurious wake-ups.
  attesa->fatto_cv.wait(blocco, [&] { return attesa->fatto; });
}

}  // namespace qoz::shell::gtk
