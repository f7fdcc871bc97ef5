// The tray icon "qoz": its menu, its state row (tooltip and picture) and its event handlers.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "agente/archivio.h"
#include "piattaforma/shell.h"

namespace qoz {

class Applicazione;

inline constexpr std::string_view ID_TRAY = "qoz";
inline constexpr std::string_view VOCE_APRI = "apri";
inline constexpr std::string_view VOCE_ESCI = "esci";

enum class IconaTray { normale, avviso };

struct RigaTray {
  std::string_view tooltip;
  IconaTray icona;

  bool operator==(const RigaTray&) const = default;
};

// The first row of the state table that holds for the token's presence and the record.
RigaTray riga_tray(bool token, const Stato& stato);
// The PNG bytes of the picture.
std::string_view png_icona(IconaTray icona);

// The tray definition: menu, picture, tooltip "QOZ Account", handlers bound to `app`.
piattaforma::DefinizioneTray definizione_tray(const Applicazione& app);
// Builds the tray icon; the shell's error when any part of it fails.
std::expected<void, piattaforma::Errore> costruisci_tray(const Applicazione& app);
// Tooltip and picture from token.dat and stato.json, read afresh. Call with no lock of App
// held: from another thread it waits for the UI thread.
void aggiorna_tray(const Applicazione& app);

void su_clic_tray(const Applicazione& app, const piattaforma::EventoTray& evento);
void su_menu_tray(const Applicazione& app, std::string_view id_voce);

}  // namespace qoz
