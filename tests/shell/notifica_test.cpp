// Desktop notifications reach the freedesktop notification service with title and body, from
// any thread; a text that is not UTF-8 does not stop them.
#include <gio/gio.h>

#include "banco_shell.h"

namespace qoz::prove {
namespace {

// GDBus checks incoming calls against this description, so a Notify with other argument types is
// refused before su_chiamata runs. That lets the handler read its children without checking their
// types.
constexpr const char* INTERFACCIA = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// A notification service of the test's own on a connection of its own to the session bus.
class ServizioNotifiche {
 public:
  // The connection is private rather than the shared one from g_bus_get, so the service is a
  // separate peer on the bus even though it lives in the same process. Its callbacks arrive
  // through the main context, so nothing is received unless the test pumps it.
  ServizioNotifiche() {
    gchar* indirizzo = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        indirizzo,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(indirizzo);
    // Without a bus pronto_ stays false, and the test stops at its first wait.
    if (bus_ == nullptr) return;
    info_ = g_dbus_node_info_new_for_xml(INTERFACCIA, nullptr);
    static const GDBusInterfaceVTable tabella = {su_chiamata, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name always
    // finds the object behind it.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info_->interfaces[0],
                                      &tabella, this, nullptr, nullptr);
    nome_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) {
          static_cast<ServizioNotifiche*>(d)->pronto_ = true;
        },
        nullptr, this, nullptr);
  }
  ~ServizioNotifiche() {
    if (nome_ != 0) g_bus_unown_name(nome_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  bool pronto_ = false;
  std::vector<std::pair<std::string, std::string>> ricevute_;  // title, body

 private:
  // The strings read with "&s" are borrowed from parametri; emplace_back copies them, so ricevute_
  // stays valid after the call. Children 3 and 4 are title and body. Every notification is
  // answered with the same id, 1.
  static void su_chiamata(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parametri, GDBusMethodInvocation* chiamata, gpointer d) {
    const gchar* titolo = nullptr;
    const gchar* corpo = nullptr;
    g_variant_get_child(parametri, 3, "&s", &titolo);
    g_variant_get_child(parametri, 4, "&s", &corpo);
    static_cast<ServizioNotifiche*>(d)->ricevute_.emplace_back(titolo, corpo);
    g_dbus_method_invocation_return_value(chiamata, g_variant_new("(u)", 1u));
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint nome_ = 0;
};

class NotificaConcorrenza : public BancoShell {
 protected:
  NotificaConcorrenza() {
    file_.aggiungi("/index.html", "text/html", "<p>prova</p>");
    impostazioni_.istanza_singola = true;
  }
};

TEST_F(NotificaConcorrenza, TitoloECorpoAlServizioDaUnAltroThread) {
  ServizioNotifiche servizio;
  // The name must be owned before the shell is built and notifies, or the message would have no
  // receiver.
  ASSERT_TRUE(pompa_fino([&] { return servizio.pronto_; }));
  costruisci();
  // The join blocks the test thread, so the main context isn't running meanwhile. notifica must
  // therefore return without waiting for it; delivery is seen only in the pumping that follows.
  std::thread([this] { shell().notifica("QOZ Account", "Nessun contatto da giorni\xff"); }).join();
  ASSERT_TRUE(pompa_fino([&] { return !servizio.ricevute_.empty(); }));
  EXPECT_EQ(servizio.ricevute_[0].first, "QOZ Account");
  // The byte 0xff can't occur in UTF-8, so it is expected as one U+FFFD, with the text before it
  // unchanged.
  EXPECT_EQ(servizio.ricevute_[0].second, "Nessun contatto da giorni\uFFFD");
}

}  // namespace
}  // namespace qoz::prove
