/*
 * Decodes a PNG held in memory with a loader fixed to that format, so other picture types are
 * refused.
 */
#include "shell/gtk/immagini.h"

namespace qoz::shell::gtk {

Rif<GdkPixbuf> decodifica_png(std::string_view png) {
  if (png.empty()) return nullptr;
  Rif<GdkPixbufLoader> lettore(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!lettore) return nullptr;
  const bool scritto =
      gdk_pixbuf_loader_write(lettore.get(), reinterpret_cast<const guchar*>(png.data()),
                              png.size(), nullptr) != FALSE;
  // close() must run in every case; it fails for a truncated picture.
  const bool chiuso = gdk_pixbuf_loader_close(lettore.get(), nullptr) != FALSE;
  if (!scritto || !chiuso) return nullptr;
  GdkPixbuf* immagine = gdk_pixbuf_loader_get_pixbuf(lettore.get());
  if (immagine == nullptr) return nullptr;
  // The loader owns the pixbuf and releases it with itself, so the result takes a reference of its
  // own.
  return Rif<GdkPixbuf>(static_cast<GdkPixbuf*>(g_object_ref(immagine)));
}

}  // namespace qoz::shell::gtk
