// One tray icon as a StatusNotifierItem: an object on the session bus that the panel's
// watcher lists and its hosts show, with the menu exported through dbusmenu (menu_dbus.h).
// It needs no X11, so it also serves Wayland sessions.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/shell.h"
#include "shell/gtk/menu_dbus.h"
#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {

inline constexpr const char* NOME_OSSERVATORE_SNI = "org.kde.StatusNotifierWatcher";
inline constexpr const char* PERCORSO_OSSERVATORE_SNI = "/StatusNotifierWatcher";
inline constexpr const char* INTERFACCIA_SNI = "org.kde.StatusNotifierItem";

// A picture as the item's pixmap: width, height and ARGB32 pixels in network byte order
// (A, R, G, B per pixel, rows top to bottom).
struct PixmapSni {
  int larghezza = 0;
  int altezza = 0;
  std::vector<std::uint8_t> argb;
};
PixmapSni pixmap_sni(GdkPixbuf* immagine);

// Whether a watcher owns its name on the bus now; false when the bus does not answer.
bool osservatore_sni_presente(GDBusConnection* bus);

// UI thread only: created, used and destroyed there; bus calls and the handlers run there.
// The item follows the watcher: it registers whenever one appears (at start-up, or when a
// panel restarts) and tells `su_cambio` how each registration ended and when the watcher went.
class TraySni {
 public:
  // `bus` is the session bus connection of the process (libdbusmenu exports the menu on that
  // same one). Fails for a picture that cannot be decoded or a shortcut that GTK cannot read.
  static std::expected<std::unique_ptr<TraySni>, piattaforma::Errore> crea(
      piattaforma::DefinizioneTray definizione, std::string_view titolo, GDBusConnection* bus);
  ~TraySni();
  TraySni(const TraySni&) = delete;
  TraySni& operator=(const TraySni&) = delete;

  // False, with the old picture kept, when the bytes are not a PNG. Signals NewIcon.
  bool imposta_icona(std::string_view png);
  // Signals NewToolTip.
  void imposta_tooltip(std::string_view testo);
  // Takes the item off the bus for good (the shell's clean-up before exit).
  void nascondi();

  // Whether a watcher has the item registered: a host may show it.
  bool registrato() const { return registrato_; }
  // Called with registrato() whenever a registration ends (accepted or refused) and whenever
  // the watcher goes; may be empty.
  void imposta_su_cambio(std::function<void(bool registrato)> su_cambio) {
    su_cambio_ = std::move(su_cambio);
  }

  const std::string& nome_bus() const { return nome_bus_; }
  const std::string& percorso() const { return percorso_; }
  const std::string& percorso_menu() const { return menu_->percorso(); }

  // The bus side, run by GDBus on the UI thread.
  GVariant* proprieta(std::string_view nome) const;
  void metodo(std::string_view nome, GDBusMethodInvocation* invocazione);
  void osservatore_comparso();
  void osservatore_sparito();
  void nome_acquisito(bool acquisito);
  void esito_registrazione(bool riuscita);

 private:
  TraySni(piattaforma::DefinizioneTray definizione, std::string titolo, GDBusConnection* bus)
      : definizione_(std::move(definizione)), titolo_(std::move(titolo)), bus_(bus) {}

  void registra();
  void segnala(const char* segnale) const;
  void evento(piattaforma::EventoTray::Pulsante pulsante) const;
  void imposta_registrato(bool registrato);

  piattaforma::DefinizioneTray definizione_;
  std::string titolo_;
  GDBusConnection* bus_;  // kept alive by the reference below
  Rif<GDBusConnection> rif_bus_;
  std::string nome_bus_;
  std::string percorso_;
  // Only the first live item of the process has the path that hosts assume and a bus name of
  // its own; any other registers by its path under the connection's unique name.
  bool percorso_predefinito_ = false;
  bool per_percorso_ = false;
  std::unique_ptr<MenuDbus> menu_;
  PixmapSni pixmap_;
  std::string tooltip_;
  guint oggetto_ = 0;
  guint nome_ = 0;
  guint osservazione_ = 0;
  bool nome_pronto_ = false;
  bool osservatore_ = false;
  bool registrato_ = false;
  bool nascosto_ = false;
  Rif<GCancellable> annulla_;  // pending registration calls
  std::function<void(bool)> su_cambio_;
};

}  // namespace qoz::shell::gtk
