/*
 * Turns a list of menu entries into dbusmenu items under one root and exports them through a
 * server. An activation comes back as a signal on the item, passes through su_attivata to
 * su_attivazione, and is matched by the item's dbusmenu id to the entry's own id, which the
 * handler receives. The signals carry a bare MenuDbus pointer, so they are disconnected before the
 * object goes.
 */
#include "shell/gtk/menu_dbus.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include "piattaforma/utf8.h"

namespace qoz::shell::gtk {

using piattaforma::ElementoMenu;
using piattaforma::Errore;
using piattaforma::utf8_ripara;
using piattaforma::VoceMenu;

namespace {

void su_attivata(DbusmenuMenuitem* voce, guint, gpointer dati) {
  static_cast<const MenuDbus*>(dati)->su_attivazione(voce);
}

}  // namespace

// "a_b" becomes "a__b". Working byte by byte is sound because in UTF-8 the underscore byte never
// occurs inside a longer character.
std::string etichetta_dbusmenu(std::string_view testo) {
  std::string uscita;
  for (char c : utf8_ripara(testo)) {
    if (c == '_') uscita += '_';
    uscita += c;
  }
  return uscita;
}

// "<Control>q" gives [["Control", "q"]]. The parser reports a failure as key 0, and modifiers
// without a key fail too.
GVariant* scorciatoia_dbusmenu(std::string_view acceleratore) {
  guint tasto = 0;
  GdkModifierType modificatori{};
  gtk_accelerator_parse(std::string(acceleratore).c_str(), &tasto, &modificatori);
  const gchar* nome = tasto != 0 ? gdk_keyval_name(tasto) : nullptr;
  if (nome == nullptr) return nullptr;
  GVariantBuilder parti;
  g_variant_builder_init(&parti, G_VARIANT_TYPE_STRING_ARRAY);
  constexpr std::pair<GdkModifierType, const char*> NOMI[] = {
      {GDK_CONTROL_MASK, "Control"},
      {GDK_MOD1_MASK, "Alt"},
      {GDK_SHIFT_MASK, "Shift"},
      {GDK_SUPER_MASK, "Super"},
  };
  // The modifiers come out in the table's order, whatever their order in the text, and the key
  // goes last.
  for (const auto& [maschera, testo] : NOMI)
    if ((modificatori & maschera) != 0) g_variant_builder_add(&parti, "s", testo);
  g_variant_builder_add(&parti, "s", nome);
  GVariantBuilder tutte;
  g_variant_builder_init(&tutte, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&tutte, g_variant_builder_end(&parti));
  // The builder's result is a floating reference; sinking it gives the caller a full one, which
  // crea releases with g_variant_unref.
  return g_variant_ref_sink(g_variant_builder_end(&tutte));
}

std::expected<std::unique_ptr<MenuDbus>, Errore> MenuDbus::crea(
    const std::vector<ElementoMenu>& menu, std::string percorso,
    std::function<void(std::string_view id_voce)> su_voce) {
  std::unique_ptr<MenuDbus> m(new MenuDbus(std::move(percorso), std::move(su_voce)));
  m->radice_.reset(dbusmenu_menuitem_new());
  for (const ElementoMenu& elemento : menu) {
    Rif<DbusmenuMenuitem> voce(dbusmenu_menuitem_new());
    if (const auto* v = std::get_if<VoceMenu>(&elemento)) {
      dbusmenu_menuitem_property_set(voce.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                     etichetta_dbusmenu(v->testo).c_str());
      dbusmenu_menuitem_property_set_bool(voce.get(), DBUSMENU_MENUITEM_PROP_ENABLED, v->abilitata);
      if (v->scorciatoia) {
        GVariant* scorciatoia = scorciatoia_dbusmenu(*v->scorciatoia);
        // This return destroys the half-built menu. The destructor disconnects the items already
        // appended, and the current one is not connected yet.
        if (scorciatoia == nullptr)
          return std::unexpected("scorciatoia non valida: " + utf8_ripara(*v->scorciatoia));
        dbusmenu_menuitem_property_set_variant(voce.get(), DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               scorciatoia);
        g_variant_unref(scorciatoia);
      }
      // Disabled entries are recorded too, so su_attivazione can ignore an activation that a host
      // sends for them all the same.
      m->voci_[dbusmenu_menuitem_get_id(voce.get())] = {v->id, v->abilitata};
      g_signal_connect(voce.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(su_attivata),
                       m.get());
    } else {
      dbusmenu_menuitem_property_set(voce.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    dbusmenu_menuitem_child_append(m->radice_.get(), voce.get());
  }
  // The server is made only when every entry has been accepted, so a failed crea exports nothing.
  m->server_.reset(dbusmenu_server_new(m->percorso_.c_str()));
  dbusmenu_server_set_root(m->server_.get(), m->radice_.get());
  return m;
}

MenuDbus::~MenuDbus() {
  // An item may outlive this object through a reference held elsewhere, and would then call back
  // into freed memory.
  if (radice_) {
    GList* figli = dbusmenu_menuitem_get_children(radice_.get());
    for (GList* f = figli; f != nullptr; f = f->next)
      g_signal_handlers_disconnect_by_data(f->data, this);
  }
  // The server goes first: it unexports the menu from the bus.
  server_.reset();
  radice_.reset();
}

// Exceptions are caught because the caller is GLib's C signal code, which they must not unwind
// through.
void MenuDbus::su_attivazione(DbusmenuMenuitem* voce) const {
  auto it = voci_.find(dbusmenu_menuitem_get_id(voce));
  if (it == voci_.end() || !it->second.abilitata || !su_voce_) return;
  try {
    su_voce_(it->second.id);
  } catch (...) {
    // A handler's failure stays with the handler.
  }
}

}  // namespace qoz::shell::gtk
