// A StatusNotifierWatcher and host of the tests' own on the private session bus: it owns the
// watcher's name on a connection apart from the one under test, records the items that
// register, reads their properties and menu and calls them as a panel would.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace qoz::prove {

// Test thread only. Calls to the item are asynchronous and iterate the default main context
// until answered, because the item under test answers from that same context.
class OsservatoreSni {
 public:
  struct Registrazione {
    std::string mittente;  // unique bus name of the caller
    std::string servizio;  // what it registered: a bus name or an object path
  };

  OsservatoreSni();
  ~OsservatoreSni();
  OsservatoreSni(const OsservatoreSni&) = delete;
  OsservatoreSni& operator=(const OsservatoreSni&) = delete;

  // Takes the watcher's name (the watcher "appears"); false when it could not.
  bool avvia();
  // Gives the name up (the watcher "goes", as when a panel restarts).
  void ferma();
  // Answers RegisterStatusNotifierItem with an error from now on.
  void rifiuta_registrazioni(bool si) { rifiuta_ = si; }

  const std::vector<Registrazione>& registrazioni() const { return registrazioni_; }
  // Bus name and object path of the last registered item, resolved as a host does.
  std::string destinazione() const;
  std::string percorso() const;

  // A property of the last registered item; nullptr when the call failed.
  GVariant* proprieta(const char* nome);
  // A method of the last registered item's bus name; nullptr when the call failed.
  GVariant* chiama(const std::string& percorso, const char* interfaccia, const char* metodo,
                   GVariant* parametri);
  // How many signals of this name came from items.
  int segnali(const std::string& nome) const;

  // Used by GDBus's callbacks.
  void metodo(const char* mittente, const char* nome, GVariant* parametri,
              GDBusMethodInvocation* invocazione);
  void segnale(const char* nome) { ++segnali_[nome]; }

 private:
  GDBusConnection* bus_ = nullptr;
  guint oggetto_ = 0;
  guint iscrizione_ = 0;
  bool rifiuta_ = false;
  std::vector<Registrazione> registrazioni_;
  std::map<std::string, int> segnali_;
};

// The children of a dbusmenu layout, (ia{sv}av), as (label or type, id) in order.
std::vector<std::pair<std::string, int>> voci_layout(GVariant* layout);

}  // namespace qoz::prove
