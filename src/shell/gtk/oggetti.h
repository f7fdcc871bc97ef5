// Small helpers for GLib objects: owning references and valid UTF-8 for GTK.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace qoz::piattaforma::linux {

struct RilasciaGObject {
  void operator()(void* oggetto) const {
    if (oggetto != nullptr) g_object_unref(oggetto);
  }
};

// One owned reference to a GObject.
template <class T>
using Rif = std::unique_ptr<T, RilasciaGObject>;

// The text with every invalid UTF-8 sequence replaced, as GTK and GVariant need.
std::string utf8_valido(std::string_view testo);

}  // namespace qoz::piattaforma::linux
