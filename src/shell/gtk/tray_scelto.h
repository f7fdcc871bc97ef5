// The tray icon that the shell keeps for one id: a StatusNotifierItem (tray_sni.h) while a
// watcher on the session bus has it registered, the XEmbed icon (tray_gtk.h) otherwise. On a
// display that is not X11 (Wayland) there is no XEmbed icon: the item alone, when a watcher
// comes.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string_view>

#include "piattaforma/shell.h"
#include "shell/gtk/icona_tray.h"
#include "shell/gtk/tray_gtk.h"
#include "shell/gtk/tray_sni.h"

namespace qoz::shell::gtk {

// UI thread only, as every IconaTray.
class TrayScelto final : public IconaTray {
 public:
  // `bus` is the session bus of the process; nullptr (no session bus) leaves the XEmbed icon
  // alone. Whether a watcher is there is asked once here, so that the first picture goes to
  // the right place; after that the item follows the watcher as it comes and goes. Fails for
  // a picture that cannot be decoded or a shortcut that GTK cannot read.
  static std::expected<std::unique_ptr<TrayScelto>, piattaforma::Errore> crea(
      piattaforma::DefinizioneTray definizione, std::string_view titolo, GDBusConnection* bus);
  ~TrayScelto() override;
  TrayScelto(const TrayScelto&) = delete;
  TrayScelto& operator=(const TrayScelto&) = delete;

  // False, with the old picture kept, when the bytes are not a PNG.
  bool imposta_icona(std::string_view png) override;
  void imposta_tooltip(std::string_view testo) override;
  // Both forms go, for good (the shell's clean-up before exit).
  void nascondi() override;

  // Whether the StatusNotifierItem is the form in use (the XEmbed icon is then hidden).
  bool con_sni() const { return con_sni_; }
  TrayGtk* gtk() const { return gtk_.get(); }  // nullptr on a display that is not X11
  TraySni* sni() const { return sni_.get(); }  // nullptr without a session bus

 private:
  TrayScelto() = default;
  void usa_sni(bool si);

  std::unique_ptr<TrayGtk> gtk_;
  std::unique_ptr<TraySni> sni_;
  bool con_sni_ = false;
  bool nascosto_ = false;
};

}  // namespace qoz::shell::gtk
