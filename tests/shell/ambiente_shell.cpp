/*
 * Encodes a tiny one-colour image to PNG in memory with GdkPixbuf and copies the bytes into a
 * string before freeing GLib's buffer.
 */
#include "ambiente_shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qoz::prove {

std::string png_piccolo() {
  GdkPixbuf* immagine = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
  gdk_pixbuf_fill(immagine, 0x1d4f91ff);
  gchar* dati = nullptr;
  gsize lunghezza = 0;
  gdk_pixbuf_save_to_buffer(immagine, &dati, &lunghezza, "png", nullptr, nullptr);
  std::string png(dati, lunghezza);
  g_free(dati);
  g_object_unref(immagine);
  return png;
}

}  // namespace qoz::prove
