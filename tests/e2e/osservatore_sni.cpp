// A StatusNotifierWatcher for the end-to-end tests: owns the watcher's name on the session bus
// and writes one line per registered item to the standard output, "<sender> <service>", until
// it is ended.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* DESCRIZIONE = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

void su_metodo(GDBusConnection*, const gchar* mittente, const gchar*, const gchar*,
               const gchar* nome, GVariant* parametri, GDBusMethodInvocation* invocazione,
               gpointer) {
  if (std::string(nome) == "RegisterStatusNotifierItem") {
    const gchar* servizio = nullptr;
    // The & in the format borrows the string from parametri instead of copying it, so servizio
    // must not be freed or used after parametri goes.
    g_variant_get(parametri, "(&s)", &servizio);
    std::printf("%s %s\n", mittente, servizio);
    // Standard output is fully buffered when it goes to a pipe or a file, so without the flush a
    // reader would not see the line while this process runs.
    std::fflush(stdout);
  }
  // Both methods get an empty reply, since a null value stands for an empty tuple; a host
  // registration is answered but not printed.
  g_dbus_method_invocation_return_value(invocazione, nullptr);
}

GVariant* su_proprieta(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* nome, GError**, gpointer) {
  const std::string n = nome;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable FUNZIONI = {su_metodo, su_proprieta, nullptr, {}};

}  // namespace

int main() {
  GError* errore = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &errore);
  if (bus == nullptr) {
    std::fprintf(stderr, "bus di sessione: %s\n", errore->message);
    return 1;
  }
  GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(DESCRIZIONE, nullptr);
  // The object goes on the bus before the name is requested, so a client that sees the name appear
  // finds the object already there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", nodo->interfaces[0], &FUNZIONI,
                                    nullptr, nullptr, nullptr);
  // 4: do not queue.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &errore);
  // Zero is no valid RequestName reply, so a failed call ends in the same error path as a refused
  // name.
  guint esito = 0;
  if (r != nullptr) {
    g_variant_get(r, "(u)", &esito);
    g_variant_unref(r);
  }
  // 1 means this process is now the primary owner; with flag 4, a name already held elsewhere
  // gives 3.
  if (esito != 1) {
    std::fprintf(stderr, "nome dell'osservatore non ottenuto\n");
    return 1;
  }
  std::printf("pronto\n");
  std::fflush(stdout);
  // Nothing quits the loop, so only ending the process stops it.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
