// PNG pictures for the window icon and the tray.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {

// The decoded picture, or nullptr when the bytes are not a whole PNG.
Rif<GdkPixbuf> decodifica_png(std::string_view png);

}  // namespace qoz::shell::gtk
