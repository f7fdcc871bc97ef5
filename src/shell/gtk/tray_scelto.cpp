#include "shell/gtk/tray_scelto.h"

#include <gdk/gdkx.h>

#include "piattaforma/utf8.h"
#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/immagini.h"

namespace qoz::shell::gtk {

using piattaforma::DefinizioneTray;
using piattaforma::ElementoMenu;
using piattaforma::Errore;
using piattaforma::utf8_ripara;
using piattaforma::VoceMenu;

namespace {

// What both forms refuse, checked once for the case where neither can exist.
std::expected<void, Errore> controlla(const DefinizioneTray& definizione) {
  if (!decodifica_png(definizione.icona_png))
    return std::unexpected("immagine del tray non valida");
  for (const ElementoMenu& elemento : definizione.menu) {
    const auto* v = std::get_if<VoceMenu>(&elemento);
    if (v == nullptr || !v->scorciatoia) continue;
    GVariant* s = scorciatoia_dbusmenu(*v->scorciatoia);
    if (s == nullptr)
      return std::unexpected("scorciatoia non valida: " + utf8_ripara(*v->scorciatoia));
    g_variant_unref(s);
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<TrayScelto>, Errore> TrayScelto::crea(DefinizioneTray definizione,
                                                                    std::string_view titolo,
                                                                    GDBusConnection* bus) {
  verifica_thread_ui();
  if (auto valida = controlla(definizione); !valida) return std::unexpected(valida.error());
  std::unique_ptr<TrayScelto> t(new TrayScelto());
  // XEmbed needs an X display: elsewhere (Wayland) GtkStatusIcon shows nothing and complains.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    auto gtk = TrayGtk::crea(definizione, titolo);
    if (!gtk) return std::unexpected(gtk.error());
    t->gtk_ = std::move(*gtk);
  }
  // With neither form the agent runs on without an icon, as with no tray host.
  if (bus == nullptr) return t;
  const bool presente = osservatore_sni_presente(bus);
  auto sni = TraySni::crea(std::move(definizione), titolo, bus);
  // The XEmbed icon is a tray of its own: an item that cannot be exported leaves just that.
  if (!sni) return t;
  t->sni_ = std::move(*sni);
  t->sni_->imposta_su_cambio([grezzo = t.get()](bool registrato) { grezzo->usa_sni(registrato); });
  t->usa_sni(presente);
  return t;
}

TrayScelto::~TrayScelto() {
  // The item goes before the icon: its handler points here.
  sni_.reset();
}

void TrayScelto::usa_sni(bool si) {
  con_sni_ = si;
  if (nascosto_ || !gtk_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(gtk_->icona(), si ? FALSE : TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

bool TrayScelto::imposta_icona(std::string_view png) {
  verifica_thread_ui();
  if (gtk_) return gtk_->imposta_icona(png) && (!sni_ || sni_->imposta_icona(png));
  if (sni_) return sni_->imposta_icona(png);
  return static_cast<bool>(decodifica_png(png));
}

void TrayScelto::imposta_tooltip(std::string_view testo) {
  verifica_thread_ui();
  if (gtk_) gtk_->imposta_tooltip(testo);
  if (sni_) sni_->imposta_tooltip(testo);
}

void TrayScelto::nascondi() {
  verifica_thread_ui();
  nascosto_ = true;
  if (sni_) sni_->nascondi();
  if (gtk_) gtk_->nascondi();
}

}  // namespace qoz::shell::gtk
