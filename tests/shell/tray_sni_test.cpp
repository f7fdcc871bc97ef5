// The tray icon as a StatusNotifierItem and the choice between it and the XEmbed icon, seen
// from a watcher and host of the test's own on the private session bus.
#include "shell/gtk/tray_sni.h"

#include <gmock/gmock.h>

#include "banco_shell.h"
#include "osservatore_sni.h"
#include "shell/gtk/tray_scelto.h"

namespace qoz::prove {
namespace {

using piattaforma::EventoTray;
using shell::gtk::TrayScelto;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr const char* MENU = "com.canonical.dbusmenu";

// Draws a square of one colour, given as 0xRRGGBBAA, and encodes it as PNG with its alpha channel.
std::string png_colore(guint32 rgba, int lato) {
  GdkPixbuf* immagine = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, lato, lato);
  gdk_pixbuf_fill(immagine, rgba);
  gchar* dati = nullptr;
  gsize lunghezza = 0;
  gdk_pixbuf_save_to_buffer(immagine, &dati, &lunghezza, "png", nullptr, nullptr);
  // Built with the explicit length, because PNG data contains zero bytes.
  std::string png(dati, lunghezza);
  g_free(dati);
  g_object_unref(immagine);
  return png;
}

// IconPixmap, a(iiay), as (width, height, bytes) of its one picture.
struct Pixmap {
  // Stays at zero with no bytes when the property is missing or does not hold exactly one picture,
  // so a test fails on the comparison instead of crashing.
  int larghezza = 0, altezza = 0;
  std::vector<guint8> byte;
};
Pixmap leggi_pixmap(GVariant* v) {
  Pixmap p;
  if (v == nullptr || g_variant_n_children(v) != 1) return p;
  GVariant* primo = g_variant_get_child_value(v, 0);
  GVariant* byte = nullptr;
  // The @ hands over the byte array as a reference of its own, which has to be released. The data
  // read from it points inside that array, hence the copy into p.byte before the unref.
  g_variant_get(primo, "(ii@ay)", &p.larghezza, &p.altezza, &byte);
  gsize n = 0;
  const auto* dati = static_cast<const guint8*>(g_variant_get_fixed_array(byte, &n, 1));
  p.byte.assign(dati, dati + n);
  g_variant_unref(byte);
  g_variant_unref(primo);
  return p;
}

// The expected bytes of a picture in one colour: one pixel, repeated once per pixel.
std::vector<guint8> ripeti(std::initializer_list<guint8> pixel, int volte) {
  std::vector<guint8> v;
  for (int i = 0; i < volte; ++i) v.insert(v.end(), pixel);
  return v;
}

// Fixture where osservatore_ plays the panel: it accepts registrations, reads properties, calls
// methods and counts signals. Most tests drive a TrayScelto of their own in tray_; the last two go
// through the shell and leave tray_ empty.
class TraySni : public BancoShell {
 protected:
  TraySni() { file_.aggiungi("/index.html", "text/html", "<p>prova</p>"); }

  void SetUp() override {
    // The shell comes first, since the click handler of the definition shows its main window.
    costruisci();
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    // The tray was given the connection, so it goes before the reference to the bus does. The null
    // check matters because TearDown also runs when SetUp stops at its assertion.
    tray_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // The agent's menu and click handling, with one disabled entry more.
  piattaforma::DefinizioneTray definizione() {
    piattaforma::DefinizioneTray d;
    d.id = "qoz";
    d.icona_png = png_piccolo();
    d.tooltip = "QOZ Account";
    d.menu = {piattaforma::VoceMenu{"apri", "Apri QOZ Account", true, std::nullopt},
              piattaforma::SeparatoreMenu{},
              piattaforma::VoceMenu{"esci", "Esci", true, "<Control>q"},
              piattaforma::VoceMenu{"spenta", "Spenta_1", false, std::nullopt}};
    d.su_menu = [this](std::string_view id) { voci_.emplace_back(id); };
    d.su_evento = [this](const EventoTray& e) {
      eventi_.push_back(e);
      // The window opens on a left release alone, so a test can tell from its visibility whether a
      // left click arrived or some other button did.
      if (e.pulsante == EventoTray::Pulsante::sinistro &&
          e.stato == EventoTray::StatoPulsante::rilasciato)
        shell().mostra_finestra("principale");
    };
    return d;
  }

  void crea(GDBusConnection* bus) {
    // A null bus is allowed and leaves the XEmbed icon as the only one.
    auto t = TrayScelto::crea(definizione(), "QOZ Account", bus);
    ASSERT_TRUE(t.has_value()) << t.error();
    tray_ = std::move(*t);
  }

  // Tells whether the tray wants the icon shown, not whether a panel is really drawing it.
  bool icona_xembed_visibile() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_get_visible(tray_->gtk()->icona()) != FALSE;
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  bool finestra_visibile() {
    return gtk_widget_get_visible(GTK_WIDGET(app_->finestra("principale"))) != FALSE;
  }

  // Registered `quante` times in all and in use.
  bool registrato(std::size_t quante = 1) {
    // Both conditions are needed: con_sni() is already true while the watcher's answer is pending,
    // so by itself it does not prove a registration.
    return pompa_fino(
        [&] { return osservatore_.registrazioni().size() >= quante && tray_->con_sni(); });
  }

  std::string testo_tooltip() {
    GVariant* v = osservatore_.proprieta("ToolTip");
    if (v == nullptr) return "<nessuno>";
    const gchar* titolo = nullptr;
    // Takes the title and skips the icon name, the pictures and the body text. The & borrows the
    // string from v, so it is copied before v is released.
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &titolo, nullptr);
    std::string t = titolo;
    g_variant_unref(v);
    return t;
  }
  std::string stringa(const char* proprieta) {
    GVariant* v = osservatore_.proprieta(proprieta);
    // A marker instead of an empty string, so a missing property is not mistaken for an empty
    // value.
    if (v == nullptr) return "<nessuna>";
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
  }

  // The menu's object path, as a host reads it from the item.
  std::string percorso_menu() {
    GVariant* v = osservatore_.proprieta("Menu");
    // The root is still a valid object path, so a later call made with it can fail as a call
    // rather than on a malformed path.
    if (v == nullptr) return "/";
    std::string p = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return p;
  }

  // Returns label and id of the entries in menu order. Tests go through it to find the ids, which
  // the item assigns by itself.
  std::vector<std::pair<std::string, int>> layout() {
    // Asks for the whole tree: parent 0 is the root, depth -1 sets no limit, and an empty list of
    // names requests all properties. Child 1 of the reply is the root node, after the revision
    // number.
    GVariant* r = osservatore_.chiama(percorso_menu(), MENU, "GetLayout",
                                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv({}, 0)));
    if (r == nullptr) return {};
    GVariant* radice = g_variant_get_child_value(r, 1);
    auto voci = voci_layout(radice);
    g_variant_unref(radice);
    g_variant_unref(r);
    return voci;
  }
  // Reports a click on an entry the way a panel does. Whether the entry reacts is left to the
  // item, which is why ids of disabled entries can be sent too.
  void evento_menu(int id) {
    GVariant* r =
        osservatore_.chiama(percorso_menu(), MENU, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r != nullptr) g_variant_unref(r);
  }
  // Suits Activate, SecondaryActivate and ContextMenu, which all take a pair of screen
  // coordinates.
  void chiama_item(const char* metodo) {
    GVariant* r = osservatore_.chiama(osservatore_.percorso(), "org.kde.StatusNotifierItem", metodo,
                                      g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr) << metodo;
    g_variant_unref(r);
  }

  GDBusConnection* bus_ = nullptr;
  OsservatoreSni osservatore_;
  std::unique_ptr<TrayScelto> tray_;
  std::vector<std::string> voci_;
  std::vector<EventoTray> eventi_;
};

TEST_F(TraySni, RegistratoConLeSueProprietaEIlMenu) {
  ASSERT_TRUE(osservatore_.avvia());
  crea(bus_);
  ASSERT_TRUE(registrato());
  EXPECT_FALSE(icona_xembed_visibile());
  EXPECT_THAT(osservatore_.registrazioni().back().servizio,
              ::testing::StartsWith("org.kde.StatusNotifierItem-"));

  EXPECT_EQ(stringa("Category"), "ApplicationStatus");
  EXPECT_EQ(stringa("Id"), "qoz");
  EXPECT_EQ(stringa("Title"), "QOZ Account");
  EXPECT_EQ(stringa("Status"), "Active");
  EXPECT_EQ(testo_tooltip(), "QOZ Account");
  GVariant* menu_item = osservatore_.proprieta("ItemIsMenu");
  ASSERT_NE(menu_item, nullptr);
  // False tells the panel to send a left click as Activate instead of opening the menu.
  EXPECT_FALSE(g_variant_get_boolean(menu_item));
  g_variant_unref(menu_item);
  GVariant* menu = osservatore_.proprieta("Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(std::string(g_variant_get_string(menu, nullptr)), tray_->sni()->percorso_menu());
  g_variant_unref(menu);

  // png_piccolo: 2 x 2 pixels of RGBA 1d 4f 91 ff.
  GVariant* v = osservatore_.proprieta("IconPixmap");
  Pixmap p = leggi_pixmap(v);
  if (v != nullptr) g_variant_unref(v);
  EXPECT_EQ(p.larghezza, 2);
  EXPECT_EQ(p.altezza, 2);
  // The item sends ARGB with alpha first, so RGBA 1d 4f 91 ff becomes ff 1d 4f 91, four times for
  // 2 x 2 pixels.
  EXPECT_EQ(p.byte, ripeti({0xff, 0x1d, 0x4f, 0x91}, 4));

  // Ids are left open because the item chooses them. The underscore of Spenta_1 comes out doubled,
  // since a single one in a menu label marks the access key.
  EXPECT_THAT(layout(),
              ElementsAre(Pair("Apri QOZ Account", ::testing::_), Pair("separator", ::testing::_),
                          Pair("Esci", ::testing::_), Pair("Spenta__1", ::testing::_)));
  const int esci = layout().at(2).second;
  GVariant* r = osservatore_.chiama(percorso_menu(), MENU, "GetProperty",
                                    g_variant_new("(is)", esci, "shortcut"));
  ASSERT_NE(r, nullptr);
  gchar* testo = g_variant_print(r, FALSE);
  // The shortcut is a list of key combinations, so <Control>q becomes a list holding the one list
  // Control, q.
  EXPECT_STREQ(testo, "(<[['Control', 'q']]>,)");
  g_free(testo);
  g_variant_unref(r);
}

TEST_F(TraySni, ClicEVociDelMenuAiGestori) {
  ASSERT_TRUE(osservatore_.avvia());
  crea(bus_);
  ASSERT_TRUE(registrato());
  const auto voci = layout();
  ASSERT_EQ(voci.size(), 4u);

  // These two come first, so the window must still be closed after four events from the other
  // buttons. The short wait gives a wrongly sent opening time to show.
  chiama_item("ContextMenu");
  chiama_item("SecondaryActivate");
  pompa_per(std::chrono::milliseconds(50));
  EXPECT_FALSE(finestra_visibile());
  chiama_item("Activate");
  EXPECT_TRUE(pompa_fino([&] { return finestra_visibile(); }));
  // Each of the three calls becomes a press followed by a release, which gives six events in the
  // order of the calls.
  ASSERT_EQ(eventi_.size(), 6u);
  const std::pair<EventoTray::Pulsante, EventoTray::StatoPulsante> attesi[] = {
      {EventoTray::Pulsante::destro, EventoTray::StatoPulsante::premuto},
      {EventoTray::Pulsante::destro, EventoTray::StatoPulsante::rilasciato},
      {EventoTray::Pulsante::centrale, EventoTray::StatoPulsante::premuto},
      {EventoTray::Pulsante::centrale, EventoTray::StatoPulsante::rilasciato},
      {EventoTray::Pulsante::sinistro, EventoTray::StatoPulsante::premuto},
      {EventoTray::Pulsante::sinistro, EventoTray::StatoPulsante::rilasciato}};
  for (std::size_t i = 0; i < eventi_.size(); ++i) {
    EXPECT_EQ(eventi_[i].tipo, EventoTray::Tipo::clic) << i;
    EXPECT_EQ(eventi_[i].pulsante, attesi[i].first) << i;
    EXPECT_EQ(eventi_[i].stato, attesi[i].second) << i;
  }

  evento_menu(voci[3].second);  // disabled
  evento_menu(voci[1].second);  // the separator
  // Sent after the two entries that must not react, so by the time esci is recorded a wrong
  // reaction to them would normally be there too; the wait below covers a late one.
  evento_menu(voci[2].second);
  EXPECT_TRUE(pompa_fino([&] { return !voci_.empty(); }));
  pompa_per(std::chrono::milliseconds(50));
  EXPECT_THAT(voci_, ElementsAre("esci"));
}

TEST_F(TraySni, ImmagineETooltipNuoviSegnalati) {
  ASSERT_TRUE(osservatore_.avvia());
  crea(bus_);
  ASSERT_TRUE(registrato());

  const std::string png = png_colore(0xff000080, 3);
  // The two refused images must send no signal. The count of exactly one NewIcon below proves it,
  // as it covers these calls and the accepted one.
  EXPECT_FALSE(tray_->imposta_icona("non è un png"));
  EXPECT_FALSE(tray_->imposta_icona(png.substr(0, png.size() / 2)));
  EXPECT_TRUE(tray_->imposta_icona(png));
  EXPECT_TRUE(pompa_fino([&] { return osservatore_.segnali("NewIcon") > 0; }));
  pompa_per(std::chrono::milliseconds(50));
  EXPECT_EQ(osservatore_.segnali("NewIcon"), 1);
  GVariant* v = osservatore_.proprieta("IconPixmap");
  Pixmap p = leggi_pixmap(v);
  if (v != nullptr) g_variant_unref(v);
  EXPECT_EQ(p.larghezza, 3);
  // Half-transparent red, ff 00 00 80 as RGBA, becomes 80 ff 00 00 for each of the 9 pixels. The
  // red stays ff, so colours are not multiplied by alpha.
  EXPECT_EQ(p.byte, ripeti({0x80, 0xff, 0x00, 0x00}, 9));

  tray_->imposta_tooltip("QOZ Account: da collegare\xff");
  EXPECT_TRUE(pompa_fino([&] { return osservatore_.segnali("NewToolTip") == 1; }));
  // D-Bus strings have to be valid UTF-8, so the stray byte is replaced before it is sent.
  EXPECT_EQ(testo_tooltip(), "QOZ Account: da collegare\uFFFD");
}

// Follows the switch in both directions: XEmbed while there is no watcher, the item once one
// registers it, XEmbed again when the watcher leaves, and the item when it returns.
TEST_F(TraySni, OsservatoreCheArrivaEVaSeguito) {
  crea(bus_);
  pompa_per(std::chrono::milliseconds(50));
  EXPECT_FALSE(tray_->con_sni());
  EXPECT_TRUE(icona_xembed_visibile());

  ASSERT_TRUE(osservatore_.avvia());
  ASSERT_TRUE(registrato(1));
  EXPECT_FALSE(icona_xembed_visibile());

  // A panel restarting: its watcher goes and comes back.
  osservatore_.ferma();
  EXPECT_TRUE(pompa_fino([&] { return !tray_->con_sni(); }));
  EXPECT_TRUE(icona_xembed_visibile());
  ASSERT_TRUE(osservatore_.avvia());
  // Two, because the observer's list of registrations carries on across its restart.
  ASSERT_TRUE(registrato(2));
  EXPECT_FALSE(icona_xembed_visibile());
  // The item keeps its bus name while the watcher is away and registers again under the same one.
  EXPECT_EQ(osservatore_.registrazioni()[0].servizio, osservatore_.registrazioni()[1].servizio);
  EXPECT_EQ(stringa("Id"), "qoz");
}

TEST_F(TraySni, RegistrazioneRifiutataLasciaLIconaXembed) {
  // Set before the watcher starts, so that the very first registration is refused.
  osservatore_.rifiuta_registrazioni(true);
  ASSERT_TRUE(osservatore_.avvia());
  crea(bus_);
  EXPECT_TRUE(tray_->con_sni());  // chosen at start-up, while the answer is on its way
  EXPECT_FALSE(icona_xembed_visibile());
  // The refusal arrives through the main loop, which then brings the XEmbed icon back.
  EXPECT_TRUE(pompa_fino([&] { return icona_xembed_visibile(); }));
  EXPECT_FALSE(tray_->con_sni());
}

TEST_F(TraySni, SenzaBusSoloXembed) {
  crea(nullptr);
  EXPECT_EQ(tray_->sni(), nullptr);
  EXPECT_FALSE(tray_->con_sni());
  EXPECT_TRUE(icona_xembed_visibile());
  // The setters must work with no item behind them, and the result is then that of the XEmbed icon
  // alone.
  EXPECT_TRUE(tray_->imposta_icona(png_colore(0x00ff00ff, 2)));
  tray_->imposta_tooltip("x");
}

TEST_F(TraySni, ImmagineIllegibileNessunTray) {
  ASSERT_TRUE(osservatore_.avvia());
  auto d = definizione();
  d.icona_png = "non è un png";
  EXPECT_FALSE(TrayScelto::crea(d, "QOZ Account", bus_).has_value());
  d = definizione();
  d.menu.push_back(piattaforma::VoceMenu{"x", "X", true, "non una scorciatoia"});
  // Calls the item's own factory, not TrayScelto, so the bad shortcut is shown to be refused there
  // too. The qualified name is needed because the fixture is also called TraySni.
  EXPECT_FALSE(shell::gtk::TraySni::crea(d, "QOZ Account", bus_).has_value());
  // Time for a registration to arrive, in case a failed creation had already begun one.
  pompa_per(std::chrono::milliseconds(50));
  EXPECT_TRUE(osservatore_.registrazioni().empty());
}

TEST_F(TraySni, NascostoLasciaIlBus) {
  ASSERT_TRUE(osservatore_.avvia());
  crea(bus_);
  ASSERT_TRUE(registrato());
  // Read while the item is still registered, to ask about that same name after it has gone.
  const std::string nome = osservatore_.destinazione();
  tray_->nascondi();
  EXPECT_FALSE(icona_xembed_visibile());
  // Asks the bus itself who owns the name, so the result does not rest on the observer's own
  // records.
  GVariant* r = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", nome.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  // Starts as true, so the test passes only if the reply really says false.
  gboolean ha = TRUE;
  g_variant_get(r, "(b)", &ha);
  g_variant_unref(r);
  EXPECT_FALSE(ha);
  // Changes after the clean-up go nowhere.
  EXPECT_TRUE(tray_->imposta_icona(png_piccolo()));
  tray_->imposta_tooltip("x");
  pompa_per(std::chrono::milliseconds(50));
  // The image set after hiding was accepted, yet no signal may have left.
  EXPECT_EQ(osservatore_.segnali("NewIcon"), 0);
}

// The shell's own tray: the same definition through the port.
TEST_F(TraySni, LaShellSceglieLItemConUnOsservatore) {
  ASSERT_TRUE(osservatore_.avvia());
  ASSERT_TRUE(shell().crea_tray(definizione()).has_value());
  // Waits on the observer alone, since tray_ is empty here and registrato() would dereference it.
  ASSERT_TRUE(pompa_fino([&] { return !osservatore_.registrazioni().empty(); }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_FALSE(gtk_status_icon_get_visible(app_->icona_tray("qoz")));
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_EQ(stringa("Id"), "qoz");
  // The title comes from the shell; the definition holds "QOZ Account" only as its tooltip.
  EXPECT_EQ(stringa("Title"), "Prova Shell");

  chiama_item("Activate");
  EXPECT_TRUE(pompa_fino([&] { return finestra_visibile(); }));
  const auto voci = layout();
  ASSERT_EQ(voci.size(), 4u);
  evento_menu(voci[2].second);
  EXPECT_TRUE(pompa_fino([&] { return !voci_.empty(); }));
  EXPECT_THAT(voci_, ElementsAre("esci"));

  ASSERT_TRUE(shell().imposta_icona_tray("qoz", png_colore(0x00ff00ff, 2)));
  EXPECT_TRUE(pompa_fino([&] { return osservatore_.segnali("NewIcon") == 1; }));
  GVariant* v = osservatore_.proprieta("IconPixmap");
  // Opaque green, 00 ff 00 ff as RGBA, becomes ff 00 ff 00 for each of the 4 pixels.
  EXPECT_EQ(leggi_pixmap(v).byte, ripeti({0xff, 0x00, 0xff, 0x00}, 4));
  if (v != nullptr) g_variant_unref(v);
  ASSERT_TRUE(shell().imposta_tooltip_tray("qoz", "QOZ Account: tutto a posto"));
  EXPECT_TRUE(pompa_fino([&] { return osservatore_.segnali("NewToolTip") == 1; }));
  EXPECT_EQ(testo_tooltip(), "QOZ Account: tutto a posto");
}

// The same late arrival as with TrayScelto, but on a tray created through the shell, which has to
// find the bus by itself.
TEST_F(TraySni, LaShellSenzaOsservatoreTieneLIconaXembed) {
  ASSERT_TRUE(shell().crea_tray(definizione()).has_value());
  pompa_per(std::chrono::milliseconds(50));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(gtk_status_icon_get_visible(app_->icona_tray("qoz")));
  G_GNUC_END_IGNORE_DEPRECATIONS
  // A panel that starts later gets the item, and the XEmbed icon goes.
  ASSERT_TRUE(osservatore_.avvia());
  ASSERT_TRUE(pompa_fino([&] { return !osservatore_.registrazioni().empty(); }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(pompa_fino([&] { return !gtk_status_icon_get_visible(app_->icona_tray("qoz")); }));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace
}  // namespace qoz::prove
