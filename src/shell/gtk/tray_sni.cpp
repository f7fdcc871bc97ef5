/*
 * Puts one tray icon on the session bus and keeps it registered with whichever watcher is running.
 * Creation decodes the picture, exports the menu and the object, and only then asks for the bus
 * name and watches for the watcher, so the item can answer before it is announced. The answers to
 * those two requests come through the main loop in either order and meet in registra(), which
 * sends the call once both a watcher and a service string are ready. The outcome, or the watcher's
 * going, ends in imposta_registrato(), which tells the owner. Pending calls hold a raw pointer to
 * the item, so the cancellable must be cancelled before the item dies.
 */
#include "shell/gtk/tray_sni.h"

#include <unistd.h>

#include "piattaforma/utf8.h"
#include "shell/gtk/immagini.h"

namespace qoz::shell::gtk {

using piattaforma::DefinizioneTray;
using piattaforma::Errore;
using piattaforma::EventoTray;
using piattaforma::utf8_ripara;

namespace {

// The watcher's interface has the same text as its bus name, NOME_OSSERVATORE_SNI; the call in
// registra() needs both.
constexpr const char* INTERFACCIA_OSSERVATORE = "org.kde.StatusNotifierWatcher";
constexpr const char* PERCORSO_PREDEFINITO = "/StatusNotifierItem";
constexpr const char* PERCORSO_MENU = "/MenuBar";
// Bus calls to the watcher and the bus daemon: both are local and answer at once when alive.
constexpr int TEMPO_CHIAMATA_MS = 5000;

// GDBus checks incoming calls and property reads against this description before the callbacks
// run, so metodo() and proprieta() see only names listed here.
constexpr const char* DESCRIZIONE = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate">
   <arg type="i" direction="in"/><arg type="i" direction="in"/>
  </method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s"/></signal>
 </interface>
</node>)xml";

// Parsed at the first call and kept for the life of the process: the returned interface belongs to
// the node, which is never released.
GDBusInterfaceInfo* interfaccia() {
  static GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(DESCRIZIONE, nullptr);
  return nodo->interfaces[0];
}

// The default path is the one a host assumes for an item registered by its bus name: only
// one live item of the process may have it.
bool percorso_predefinito_libero = true;
// Goes up and never down, so numbered paths and bus names are not reused after an item is
// destroyed.
unsigned numero_item = 0;

GVariant* leggi_proprieta(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* nome, GError**, gpointer dati) {
  return static_cast<const TraySni*>(dati)->proprieta(nome);
}

void chiama_metodo(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nome,
                   GVariant*, GDBusMethodInvocation* invocazione, gpointer dati) {
  static_cast<TraySni*>(dati)->metodo(nome, invocazione);
}

// The third entry is the property setter: none is needed, since the properties are all declared
// read-only.
const GDBusInterfaceVTable FUNZIONI = {chiama_metodo, leggi_proprieta, nullptr, {}};

void su_comparso(GDBusConnection*, const gchar*, const gchar*, gpointer dati) {
  static_cast<TraySni*>(dati)->osservatore_comparso();
}

void su_sparito(GDBusConnection*, const gchar*, gpointer dati) {
  static_cast<TraySni*>(dati)->osservatore_sparito();
}

void su_nome_acquisito(GDBusConnection*, const gchar*, gpointer dati) {
  static_cast<TraySni*>(dati)->nome_acquisito(true);
}

void su_nome_perso(GDBusConnection*, const gchar*, gpointer dati) {
  static_cast<TraySni*>(dati)->nome_acquisito(false);
}

// `dati` may be touched only after the cancellation check, because a cancelled call can finish
// after the item's destruction.
void su_registrazione(GObject* bus, GAsyncResult* esito, gpointer dati) {
  GError* errore = nullptr;
  GVariant* risposta = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), esito, &errore);
  // Cancelled: the item may be gone already.
  const bool annullata = g_error_matches(errore, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&errore);
  if (risposta != nullptr) g_variant_unref(risposta);
  // The reply is already released here; only whether there was one counts, not its contents.
  if (!annullata) static_cast<TraySni*>(dati)->esito_registrazione(risposta != nullptr);
}

// An empty pixmap becomes an array with no entries, which tells the host that there is no picture;
// otherwise the array has exactly one.
GVariant* variante_pixmap(const PixmapSni& p) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!p.argb.empty()) {
    g_variant_builder_add(
        &b, "(ii@ay)", p.larghezza, p.altezza,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

GVariant* pixmap_vuota() { return variante_pixmap(PixmapSni{}); }

}  // namespace

// Null, an unsupported format or a failed conversion gives an empty `argb`. Callers can therefore
// pass a failed decode straight in and test just that.
PixmapSni pixmap_sni(GdkPixbuf* immagine) {
  PixmapSni p;
  if (immagine == nullptr || gdk_pixbuf_get_bits_per_sample(immagine) != 8 ||
      gdk_pixbuf_get_colorspace(immagine) != GDK_COLORSPACE_RGB)
    return p;
  // Either branch yields one owned reference to an image of four bytes per pixel. An image without
  // alpha becomes fully opaque: FALSE means that no colour is turned transparent.
  Rif<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(immagine)
                          ? static_cast<GdkPixbuf*>(g_object_ref(immagine))
                          : gdk_pixbuf_add_alpha(immagine, FALSE, 0, 0, 0));
  if (!rgba) return p;
  p.larghezza = gdk_pixbuf_get_width(rgba.get());
  p.altezza = gdk_pixbuf_get_height(rgba.get());
  const int passo = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixel = gdk_pixbuf_read_pixels(rgba.get());
  // The casts come before the product, so that it is not computed in int. A 2 by 2 picture takes
  // 16 bytes.
  p.argb.reserve(static_cast<std::size_t>(p.larghezza) * static_cast<std::size_t>(p.altezza) * 4);
  for (int y = 0; y < p.altezza; ++y) {
    // Rows start `passo` bytes apart, which may be more than width times four; the padding must
    // not reach the output.
    const guint8* riga = pixel + static_cast<std::ptrdiff_t>(y) * passo;
    for (int x = 0; x < p.larghezza; ++x) {
      const guint8* px = riga + static_cast<std::ptrdiff_t>(x) * 4;
      // GdkPixbuf stores R, G, B, A: the bytes 10 20 30 FF become FF 10 20 30.
      p.argb.insert(p.argb.end(), {px[3], px[0], px[1], px[2]});
    }
  }
  return p;
}

// Blocks the calling thread for up to TEMPO_CHIAMATA_MS. The bus daemon answers, not the watcher,
// so a watcher that hangs still counts as present.
bool osservatore_sni_presente(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  GVariant* risposta = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", NOME_OSSERVATORE_SNI), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      TEMPO_CHIAMATA_MS, nullptr, nullptr);
  if (risposta == nullptr) return false;
  // g_variant_get writes a gboolean, which is as wide as an int; a C++ bool here would be overrun.
  gboolean presente = FALSE;
  g_variant_get(risposta, "(b)", &presente);
  g_variant_unref(risposta);
  return presente != FALSE;
}

// Once the object exists, any early return runs the destructor, which skips the handles still at
// zero and gives back the default path if this item had taken it.
std::expected<std::unique_ptr<TraySni>, Errore> TraySni::crea(DefinizioneTray definizione,
                                                              std::string_view titolo,
                                                              GDBusConnection* bus) {
  if (bus == nullptr) return std::unexpected("nessun bus di sessione per il tray");
  Rif<GdkPixbuf> immagine = decodifica_png(definizione.icona_png);
  PixmapSni pixmap = pixmap_sni(immagine.get());
  if (pixmap.argb.empty()) return std::unexpected("immagine del tray non valida");

  std::unique_ptr<TraySni> t(new TraySni(std::move(definizione), utf8_ripara(titolo), bus));
  t->rif_bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  t->pixmap_ = std::move(pixmap);
  t->tooltip_ = utf8_ripara(t->definizione_.tooltip);
  const unsigned numero = ++numero_item;
  t->percorso_predefinito_ = percorso_predefinito_libero;
  // An item on the default path waits for the answer about its bus name; any other can register as
  // soon as a watcher appears.
  t->per_percorso_ = !t->percorso_predefinito_;
  std::string percorso_menu = PERCORSO_MENU;
  if (t->percorso_predefinito_) {
    t->percorso_ = PERCORSO_PREDEFINITO;
    percorso_predefinito_libero = false;
  } else {
    // If the second item is created while the first lives, it gets /StatusNotifierItem/2 and its
    // menu /MenuBar/2.
    t->percorso_ = std::string(PERCORSO_PREDEFINITO) + "/" + std::to_string(numero);
    percorso_menu += "/" + std::to_string(numero);
  }

  // The raw pointer stays valid when the unique_ptr is moved to the caller: the item itself does
  // not move, and it owns the menu that holds the callback.
  TraySni* grezzo = t.get();
  auto menu =
      MenuDbus::crea(t->definizione_.menu, std::move(percorso_menu), [grezzo](std::string_view id) {
        if (grezzo->definizione_.su_menu) grezzo->definizione_.su_menu(id);
      });
  if (!menu) return std::unexpected(menu.error());
  t->menu_ = std::move(*menu);

  GError* errore = nullptr;
  t->oggetto_ = g_dbus_connection_register_object(bus, t->percorso_.c_str(), interfaccia(),
                                                  &FUNZIONI, t.get(), nullptr, &errore);
  if (t->oggetto_ == 0) {
    std::string testo = errore != nullptr ? errore->message : "";
    g_clear_error(&errore);
    return std::unexpected("icona del tray non esportata: " + testo);
  }
  t->annulla_.reset(g_cancellable_new());
  if (t->percorso_predefinito_) {
    // With process id 1234 and number 1 the name is org.kde.StatusNotifierItem-1234-1.
    t->nome_bus_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(numero);
    // Losing the name (or never getting it) leaves the item registering by its path.
    t->nome_ =
        g_bus_own_name_on_connection(bus, t->nome_bus_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     su_nome_acquisito, su_nome_perso, t.get(), nullptr);
  }
  // GDBus also reports the initial state, so with no watcher running osservatore_sparito() is the
  // first call. It comes from the main loop, not from inside this function, which leaves the
  // caller time to set `su_cambio`.
  t->osservazione_ =
      g_bus_watch_name_on_connection(bus, NOME_OSSERVATORE_SNI, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     su_comparso, su_sparito, t.get(), nullptr);
  return t;
}

TraySni::~TraySni() {
  nascondi();
  // Given back here and not in nascondi(): a hidden item keeps the default path until it is
  // destroyed.
  if (percorso_predefinito_) percorso_predefinito_libero = true;
}

// Safe to repeat: the second call returns at once. `su_cambio_` is not told, as registrato_ is
// cleared directly. Afterwards percorso_menu() must not be called, because it reads through menu_.
void TraySni::nascondi() {
  if (nascosto_) return;
  nascosto_ = true;
  registrato_ = false;
  if (annulla_) g_cancellable_cancel(annulla_.get());
  if (osservazione_ != 0) g_bus_unwatch_name(osservazione_);
  // With its name gone the watcher drops the item at once.
  if (nome_ != 0) g_bus_unown_name(nome_);
  if (oggetto_ != 0) g_dbus_connection_unregister_object(bus_, oggetto_);
  // A zero oggetto_ also silences segnala(), so later icon or tooltip changes update the fields
  // without emitting anything.
  osservazione_ = nome_ = oggetto_ = 0;
  menu_.reset();
}

// Each read builds a new value, which GDBus takes over. Unlisted names end in the empty string,
// which fits only type "s": a property of another type added to DESCRIZIONE needs its own branch.
GVariant* TraySni::proprieta(std::string_view nome) const {
  if (nome == "Category") return g_variant_new_string("ApplicationStatus");
  if (nome == "Id") return g_variant_new_string(utf8_ripara(definizione_.id).c_str());
  if (nome == "Title") return g_variant_new_string(titolo_.c_str());
  if (nome == "Status") return g_variant_new_string("Active");
  if (nome == "WindowId") return g_variant_new_int32(0);
  if (nome == "IconPixmap") return variante_pixmap(pixmap_);
  if (nome == "OverlayIconPixmap" || nome == "AttentionIconPixmap") return pixmap_vuota();
  // The fields are icon name, pixmaps, title and description; our text goes in as the title.
  if (nome == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmap_vuota(), tooltip_.c_str(), "");
  if (nome == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (nome == "Menu") return g_variant_new_object_path(percorso_menu().c_str());
  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName: none, the picture is ours.
  return g_variant_new_string("");
}

// Replying consumes the invocation, so it happens exactly once and for every method, Scroll
// included, which raises no event. Coming first, it also spares the host from waiting for the
// handler.
void TraySni::metodo(std::string_view nome, GDBusMethodInvocation* invocazione) {
  g_dbus_method_invocation_return_value(invocazione, nullptr);
  // The host shows the exported menu itself; the click reaches the handler as on X11.
  if (nome == "Activate")
    evento(EventoTray::Pulsante::sinistro);
  else if (nome == "SecondaryActivate")
    evento(EventoTray::Pulsante::centrale);
  else if (nome == "ContextMenu")
    evento(EventoTray::Pulsante::destro);
}

// A host reports a whole click: the handler gets the press and the release.
void TraySni::evento(EventoTray::Pulsante pulsante) const {
  if (!definizione_.su_evento) return;
  for (auto stato : {EventoTray::StatoPulsante::premuto, EventoTray::StatoPulsante::rilasciato}) {
    EventoTray e;
    e.tipo = EventoTray::Tipo::clic;
    e.pulsante = pulsante;
    e.stato = stato;
    // The try is inside the loop, so a handler that throws on the press still gets the release. An
    // exception must not unwind through the C frames of GLib that called us.
    try {
      definizione_.su_evento(e);
    } catch (...) {
      // A handler's failure stays with the handler.
    }
  }
}

bool TraySni::imposta_icona(std::string_view png) {
  Rif<GdkPixbuf> immagine = decodifica_png(png);
  PixmapSni pixmap = pixmap_sni(immagine.get());
  if (pixmap.argb.empty()) return false;
  pixmap_ = std::move(pixmap);
  // The signal carries no picture: the host reads IconPixmap again, so pixmap_ must already hold
  // the new one.
  segnala("NewIcon");
  return true;
}

void TraySni::imposta_tooltip(std::string_view testo) {
  tooltip_ = utf8_ripara(testo);
  segnala("NewToolTip");
}

// With no destination the signal goes to every subscriber. It is sent without arguments, so
// NewStatus, which has one, could not go through here.
void TraySni::segnala(const char* segnale) const {
  if (oggetto_ == 0) return;
  g_dbus_connection_emit_signal(bus_, nullptr, percorso_.c_str(), INTERFACCIA_SNI, segnale, nullptr,
                                nullptr);
}

// This may run before the bus name is settled; registra() then does nothing, and nome_acquisito()
// calls it again.
void TraySni::osservatore_comparso() {
  osservatore_ = true;
  registra();
}

void TraySni::osservatore_sparito() {
  osservatore_ = false;
  // A registration still on its way belongs to the watcher that went.
  g_cancellable_cancel(annulla_.get());
  // A cancelled GCancellable stays cancelled, so the next watcher's registration needs a fresh
  // one.
  annulla_.reset(g_cancellable_new());
  imposta_registrato(false);
}

// If the name is refused while a watcher is present, the item registers as "/StatusNotifierItem";
// if it is lost later, it registers again in that form.
void TraySni::nome_acquisito(bool acquisito) {
  nome_pronto_ = acquisito;
  // Without the name the item still registers, by its path under the unique name.
  per_percorso_ = !acquisito;
  registra();
}

// `this` travels without a reference; annulla_ is what keeps the reply from reaching a dead item.
void TraySni::registra() {
  if (nascosto_ || !osservatore_ || (!per_percorso_ && !nome_pronto_)) return;
  const std::string& servizio = per_percorso_ ? percorso_ : nome_bus_;
  g_dbus_connection_call(bus_, NOME_OSSERVATORE_SNI, PERCORSO_OSSERVATORE_SNI,
                         INTERFACCIA_OSSERVATORE, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", servizio.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         TEMPO_CHIAMATA_MS, annulla_.get(), su_registrazione, this);
}

void TraySni::esito_registrazione(bool riuscita) {
  if (nascosto_ || !osservatore_) return;
  imposta_registrato(riuscita);
}

// Reports even an unchanged value, so the callback must accept repeats. A panel restart gives
// false, then true once the new watcher accepts.
void TraySni::imposta_registrato(bool registrato) {
  registrato_ = registrato;
  if (su_cambio_) su_cambio_(registrato);
}

}  // namespace qoz::shell::gtk
