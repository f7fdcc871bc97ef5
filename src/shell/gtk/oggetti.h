// Small helpers for GLib objects: owning references and valid UTF-8 for GTK.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace qoz::shell::gtk {

struct RilasciaGObject {
  void operator()(void* oggetto) const {
    if (oggetto != nullptr) g_object_unref(oggetto);
  }
};

// One owned reference to a GObject.
template <class T>
using Rif = std::unique_ptr<T, RilasciaGObject>;

}  // namespace qoz::shell::gtk
