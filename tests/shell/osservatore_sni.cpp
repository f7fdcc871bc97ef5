/*
 * Plays the tray watcher on a private D-Bus connection, so that an item living in the same process
 * can register with it and be queried as if by a panel. The constructor exports the object and
 * subscribes to item signals, but items notice the watcher only once avvia has taken its bus name.
 * Incoming registrations are stored in arrival order, and the last one decides where later calls
 * go. Those calls are asynchronous and keep the default main context turning, because a blocking
 * call would stop the item from answering. Returned GVariants belong to the caller.
 */
#include "osservatore_sni.h"

#include "ambiente_shell.h"

namespace qoz::prove {
namespace {

constexpr const char* NOME = "org.kde.StatusNotifierWatcher";
constexpr const char* PERCORSO = "/StatusNotifierWatcher";
constexpr const char* DESCRIZIONE = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)xml";

void su_metodo(GDBusConnection*, const gchar* mittente, const gchar*, const gchar*,
               const gchar* nome, GVariant* parametri, GDBusMethodInvocation* invocazione,
               gpointer dati) {
  static_cast<OsservatoreSni*>(dati)->metodo(mittente, nome, parametri, invocazione);
}

// The answers are fixed: a host is always present, so an item has no reason to think nobody
// displays it, and the list of items is empty whatever has registered. Tests read registrations
// from the object instead.
GVariant* su_proprieta(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* nome, GError**, gpointer) {
  const std::string n = nome;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// There is no setter because the description declares each property as read-only.
const GDBusInterfaceVTable FUNZIONI = {su_metodo, su_proprieta, nullptr, {}};

void su_segnale(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nome,
                GVariant*, gpointer dati) {
  static_cast<OsservatoreSni*>(dati)->segnale(nome);
}

// Lives on the stack of chiama and is filled in by su_risposta, so chiama may not return before
// finita is true. A failed call leaves risposta null.
struct Attesa {
  bool finita = false;
  GVariant* risposta = nullptr;
};

void su_risposta(GObject* bus, GAsyncResult* esito, gpointer dati) {
  auto* a = static_cast<Attesa*>(dati);
  a->risposta = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), esito, nullptr);
  a->finita = true;
}

}  // namespace

// If the address or the connection can't be had, bus_ stays null and avvia then reports false.
OsservatoreSni::OsservatoreSni() {
  gchar* indirizzo = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (indirizzo == nullptr) return;
  bus_ = g_dbus_connection_new_for_address_sync(
      indirizzo,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(indirizzo);
  if (bus_ == nullptr) return;
  // Parsed once and kept for the whole process, so later observers share it and the destructor
  // must not release it.
  static GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(DESCRIZIONE, nullptr);
  oggetto_ = g_dbus_connection_register_object(bus_, PERCORSO, nodo->interfaces[0], &FUNZIONI, this,
                                               nullptr, nullptr);
  // Sender, member and path are left open, so signals of the item interface are counted from
  // whichever connection emits them. Subscribing here, before avvia, means that no signal sent in
  // response to the watcher's appearance is missed.
  iscrizione_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, su_segnale, this, nullptr);
}

// Both callbacks hold this object's address, so they are removed before it goes away. Closing the
// connection explicitly also makes the bus give up the name, instead of leaving that to the last
// reference.
OsservatoreSni::~OsservatoreSni() {
  if (bus_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(bus_, iscrizione_);
  g_dbus_connection_unregister_object(bus_, oggetto_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool OsservatoreSni::avvia() {
  if (bus_ == nullptr) return false;
  // 4: do not queue. The bus daemon answers this itself, so a blocking call is fine.
  GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", NOME, 4u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r == nullptr) return false;
  guint esito = 0;
  g_variant_get(r, "(u)", &esito);
  g_variant_unref(r);
  // Only 1, primary owner, counts as success. If another connection holds the name the reply is 3,
  // and a second avvia without ferma in between gets 4, so both give false.
  return esito == 1;
}

// Only the name is released. The exported object, the signal subscription and the recorded
// registrations remain, so avvia can bring the same watcher back, and a repeated registration
// shows up as a further entry. Needs a working connection, as after a successful avvia.
void OsservatoreSni::ferma() {
  GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName",
                                            g_variant_new("(s)", NOME), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

void OsservatoreSni::metodo(const char* mittente, const char* nome, GVariant* parametri,
                            GDBusMethodInvocation* invocazione) {
  const std::string n = nome;
  if (n == "RegisterStatusNotifierItem") {
    // A refused registration isn't recorded, so destinazione and percorso go on pointing at the
    // last accepted one.
    if (rifiuta_) {
      g_dbus_method_invocation_return_dbus_error(invocazione, "org.example.Rifiutato", "no");
      return;
    }
    const gchar* servizio = nullptr;
    g_variant_get(parametri, "(&s)", &servizio);
    registrazioni_.push_back({mittente, servizio});
  }
  // An empty reply also serves RegisterStatusNotifierHost, which is accepted without being
  // recorded.
  g_dbus_method_invocation_return_value(invocazione, nullptr);
}

// Items register in two ways. If ":1.42" registers "/my/item", the destination is ":1.42" and the
// path "/my/item". If it registers the name "org.example.Item", the destination is that name and
// percorso gives the conventional "/StatusNotifierItem". The two methods must apply the same test,
// or name and path would not match.
std::string OsservatoreSni::destinazione() const {
  if (registrazioni_.empty()) return "";
  const Registrazione& r = registrazioni_.back();
  return r.servizio.starts_with('/') ? r.mittente : r.servizio;
}

std::string OsservatoreSni::percorso() const {
  if (registrazioni_.empty()) return "";
  const Registrazione& r = registrazioni_.back();
  return r.servizio.starts_with('/') ? r.servizio : "/StatusNotifierItem";
}

GVariant* OsservatoreSni::chiama(const std::string& percorso, const char* interfaccia,
                                 const char* metodo, GVariant* parametri) {
  if (registrazioni_.empty()) return nullptr;
  Attesa a;
  g_dbus_connection_call(bus_, destinazione().c_str(), percorso.c_str(), interfaccia, metodo,
                         parametri, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, su_risposta,
                         &a);
  // This wait may give up before the reply arrives, while GDBus still holds the address of a. The
  // loop below therefore keeps iterating until su_risposta has run, which the 5000 ms timeout of
  // the call guarantees.
  pompa_fino([&] { return a.finita; });
  // The call's own timeout has ended it by now in any case.
  while (!a.finita) g_main_context_iteration(nullptr, TRUE);
  return a.risposta;
}

// Get wraps its result in a variant. "(v)" unwraps it and returns a new reference, so valore
// outlives r and the caller must unref it.
GVariant* OsservatoreSni::proprieta(const char* nome) {
  GVariant* r = chiama(percorso(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", nome));
  if (r == nullptr) return nullptr;
  GVariant* valore = nullptr;
  g_variant_get(r, "(v)", &valore);
  g_variant_unref(r);
  return valore;
}

int OsservatoreSni::segnali(const std::string& nome) const {
  auto it = segnali_.find(nome);
  return it == segnali_.end() ? 0 : it->second;
}

// Lists direct children only: the nested "av" of each entry is skipped with a null pointer, so
// submenus aren't entered. An entry without a label falls back on its type, so a separator with id
// 5 gives ("separator", 5), and one with neither gives an empty text.
std::vector<std::pair<std::string, int>> voci_layout(GVariant* layout) {
  std::vector<std::pair<std::string, int>> voci;
  GVariant* figli = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(figli); ++i) {
    GVariant* figlio = g_variant_get_child_value(figli, i);
    GVariant* voce = g_variant_get_variant(figlio);
    gint32 id = 0;
    GVariant* prop = nullptr;
    g_variant_get(voce, "(i@a{sv}av)", &id, &prop, nullptr);
    const gchar* testo = nullptr;
    if (!g_variant_lookup(prop, "label", "&s", &testo) &&
        !g_variant_lookup(prop, "type", "&s", &testo))
      testo = "";
    // testo points into prop, so the text has to be copied into voci before prop is released.
    voci.emplace_back(testo, id);
    g_variant_unref(prop);
    g_variant_unref(voce);
    g_variant_unref(figlio);
  }
  g_variant_unref(figli);
  return voci;
}

}  // namespace qoz::prove
