// A tray menu exported on the session bus with the com.canonical.dbusmenu interface, the form
// in which a StatusNotifierItem host reads and shows an item's menu.
#pragma once

#include <libdbusmenu-glib/server.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "piattaforma/shell.h"
#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {

// The text of an entry as dbusmenu reads it: an underscore marks a mnemonic, so a literal one
// is doubled.
std::string etichetta_dbusmenu(std::string_view testo);

// The "shortcut" property of dbusmenu (aas, for example [["Control", "q"]]) for a GTK
// accelerator; nullptr when GTK cannot read it.
GVariant* scorciatoia_dbusmenu(std::string_view acceleratore);

// UI thread only: created, used and destroyed there; the chosen item's handler runs there.
class MenuDbus {
 public:
  // Exports the entries at the object path on the session bus that libdbusmenu uses (the
  // shared one of the process). Fails for a shortcut that GTK cannot read.
  static std::expected<std::unique_ptr<MenuDbus>, piattaforma::Errore> crea(
      const std::vector<piattaforma::ElementoMenu>& menu, std::string percorso,
      std::function<void(std::string_view id_voce)> su_voce);
  ~MenuDbus();
  MenuDbus(const MenuDbus&) = delete;
  MenuDbus& operator=(const MenuDbus&) = delete;

  const std::string& percorso() const { return percorso_; }
  // Run for an activated entry: the handler gets its id unless the entry is disabled.
  void su_attivazione(DbusmenuMenuitem* voce) const;

 private:
  MenuDbus(std::string percorso, std::function<void(std::string_view)> su_voce)
      : percorso_(std::move(percorso)), su_voce_(std::move(su_voce)) {}

  struct Voce {
    std::string id;
    bool abilitata = true;
  };

  std::string percorso_;
  std::function<void(std::string_view)> su_voce_;
  Rif<DbusmenuMenuitem> radice_;
  Rif<DbusmenuServer> server_;
  std::map<int, Voce> voci_;  // by dbusmenu id
};

}  // namespace qoz::shell::gtk
