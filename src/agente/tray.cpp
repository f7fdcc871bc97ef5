/*
 * Builds the tray icon and keeps its picture and tooltip in step with the stored state. The
 * definition starts with the normal picture and a neutral tooltip; each refresh then reads token
 * and record, picks a row and pushes it to the shell. Clicks and menu choices come back through
 * the bound handlers, which show the window or end the program.
 */
#include "agente/tray.h"

#include <string>

#include "agente/applicazione.h"
#include "agente/incorporati.h"

namespace qoz {

using piattaforma::EventoTray;

// The order of the tests decides. A missing token outranks any recorded problem, and account is
// shown at once, without waiting for avvisato. With a token and problema connessione, avvisato
// false still gives "tutto a posto"; avvisato true gives "nessun contatto da giorni".
RigaTray riga_tray(bool token, const Stato& stato) {
  if (!token) return {"QOZ Account: da collegare", IconaTray::avviso};
  if (stato.problema == Problema::account) {
    return {"QOZ Account: accesso da rifare", IconaTray::avviso};
  }
  if (!stato.problema || !stato.avvisato) return {"QOZ Account: tutto a posto", IconaTray::normale};
  return {"QOZ Account: nessun contatto da giorni", IconaTray::avviso};
}

std::string_view png_icona(IconaTray icona) {
  return icona == IconaTray::normale ? incorporati::icona_tray() : incorporati::icona_tray_avviso();
}

piattaforma::DefinizioneTray definizione_tray(const Applicazione& app) {
  piattaforma::DefinizioneTray d;
  d.id = ID_TRAY;
  d.menu = {
      piattaforma::VoceMenu{std::string(VOCE_APRI), "Apri QOZ Account", true, std::nullopt},
      piattaforma::SeparatoreMenu{},
      piattaforma::VoceMenu{std::string(VOCE_ESCI), "Esci", true, std::nullopt},
  };
  d.icona_png = png_icona(IconaTray::normale);
  d.tooltip = "QOZ Account";
  d.menu_con_clic_sinistro = false;
  // The handlers capture app by value, so they do not depend on the caller's reference after this
  // function returns.
  d.su_menu = [app](std::string_view id) { su_menu_tray(app, id); };
  d.su_evento = [app](const EventoTray& evento) { su_clic_tray(app, evento); };
  return d;
}

std::expected<void, piattaforma::Errore> costruisci_tray(const Applicazione& app) {
  return app.shell().crea_tray(definizione_tray(app));
}

void aggiorna_tray(const Applicazione& app) {
  piattaforma::Shell& shell = app.shell();
  // Without an icon there is nothing to update, so the files are not read.
  if (!shell.tray_esiste(ID_TRAY)) return;
  const Stato stato = carica_stato(app.sistema());
  const bool token = leggi_token(app.sistema()).has_value();
  const RigaTray riga = riga_tray(token, stato);
  // A picture the shell cannot decode leaves the previous one; the tooltip is set anyway.
  shell.imposta_icona_tray(ID_TRAY, png_icona(riga.icona));
  shell.imposta_tooltip_tray(ID_TRAY, riga.tooltip);
}

void su_clic_tray(const Applicazione& app, const EventoTray& evento) {
  // Acting only on the release keeps the press of the same click from opening the window too.
  if (evento.tipo == EventoTray::Tipo::clic && evento.pulsante == EventoTray::Pulsante::sinistro &&
      evento.stato == EventoTray::StatoPulsante::rilasciato) {
    mostra_finestra(app);
  }
}

void su_menu_tray(const Applicazione& app, std::string_view id_voce) {
  if (id_voce == VOCE_APRI) {
    mostra_finestra(app);
  } else if (id_voce == VOCE_ESCI) {
    app.shell().esci(0);
  }
}

}  // namespace qoz
