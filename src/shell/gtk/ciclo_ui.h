// The UI thread: the thread that built the shell and iterates the default GLib main context.
#pragma once

#include <glib.h>

#include <functional>
#include <source_location>

namespace qoz::shell::gtk {

// Marks the calling thread as the UI thread.
void imposta_thread_ui();
bool su_thread_ui();
// The contract of the UI-thread-only members, checked in every build: off the UI thread it
// names the caller on the standard error and aborts.
void verifica_thread_ui(std::source_location chiamante = std::source_location::current());

// Queues the function on the default main context; it never runs at once, not even on the
// UI thread.
void posta_su_ui(std::function<void()> lavoro, int priorita = G_PRIORITY_DEFAULT);

// Runs the function on the UI thread and waits until it has run; at once when already there.
void esegui_su_ui(const std::function<void()>& lavoro);

}  // namespace qoz::shell::gtk
