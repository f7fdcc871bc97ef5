#include "agente/avvio.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "agente/battito.h"
#include "agente/collegamento.h"
#include "agente/comandi.h"
#include "agente/contesto.h"
#include "agente/installazione.h"
#include "agente/tray.h"

namespace qoz {

using piattaforma::Errore;
using piattaforma::EventoFinestra;
using piattaforma::Shell;

bool ha_argomento(std::span<const std::string> argomenti, std::string_view flag) {
  return std::ranges::any_of(argomenti, [&](const std::string& a) { return a == flag; });
}

bool ha_argomento_collega(std::span<const std::string> argomenti) {
  return ha_argomento(argomenti, ARGOMENTO_COLLEGA);
}

FlagAvvio leggi_flag(const piattaforma::Sistema& sistema, std::span<const std::string> argomenti) {
  FlagAvvio flag;
  flag.avvio_nascosto = ha_argomento(argomenti, ARGOMENTO_NASCOSTO);
  flag.stato_impostato = stato_impostato(sistema);
  return flag;
}

namespace {

// The start-at-log-on service as App holds it from its creation; the real one is named after
// the shell context, which is built later, on its own thread. Until then (never while the
// event loop runs) it fails.
class AvvioAutomaticoDifferito final : public piattaforma::AvvioAutomatico {
 public:
  void imposta(piattaforma::AvvioAutomatico& servizio) { servizio_ = &servizio; }
  std::expected<void, Errore> abilita() override {
    if (!servizio_) return std::unexpected(std::string("avvio automatico non disponibile"));
    return servizio_->abilita();
  }
  std::expected<void, Errore> disabilita() override {
    if (!servizio_) return std::unexpected(std::string("avvio automatico non disponibile"));
    return servizio_->disabilita();
  }

 private:
  piattaforma::AvvioAutomatico* servizio_ = nullptr;
};

// The web view's website data: in the state folder, when that is an absolute path.
std::string cartella_dati_web(const piattaforma::Sistema& sistema) {
  const std::filesystem::path stato = cartella_stato(sistema);
  return stato.is_absolute() ? (stato / "web").string() : std::string();
}

// Linking starts only on a PC without a token, and only when "--collega" is there.
void collega_se_richiesto(const Applicazione& app, std::span<const std::string> argomenti) {
  if (ha_argomento_collega(argomenti) && !leggi_token(app.sistema())) avvia_collegamento(app);
}

}  // namespace

int avvio(const Dipendenze& d, std::vector<std::string> argomenti) {
  std::ostream& errori = *d.errori;
  const FlagAvvio flag = leggi_flag(*d.porte.sistema, argomenti);

  // Outlives every handle: declared first, and the process ends inside the event loop.
  auto avvio_automatico = std::make_unique<AvvioAutomaticoDifferito>();
  piattaforma::ImpostazioniShell impostazioni;
  impostazioni.istanza_singola = !flag.stato_impostato;
  impostazioni.cartella_dati_web = cartella_dati_web(*d.porte.sistema);

  Applicazione app = Applicazione::crea(d.porte, *avvio_automatico, flag.avvio_nascosto);
  if (impostazioni.istanza_singola) {
    impostazioni.su_seconda_istanza = [app](Shell&, std::vector<std::string> altri,
                                            std::string cartella) {
      su_seconda_istanza(app, altri, cartella);
    };
  }
  impostazioni.preparazione = [app, flag, argomenti](Shell&) {
    return prepara_app(app, flag, argomenti);
  };
  impostazioni.su_evento_finestra = su_evento_finestra;
  impostazioni.gestore_comandi = [app](Shell&, piattaforma::ChiamataComando chiamata) {
    return invoca_gestore(app, std::move(chiamata));
  };

  std::optional<std::expected<piattaforma::ContestoShell, Errore>> contesto;
  auto fine = d.esegui_con_pila(PILA_CONTESTO, [&contesto] { contesto = crea_contesto(); });
  if (!fine || !contesto || !*contesto) {
    const std::string motivo =
        !fine ? fine.error() : (contesto ? contesto->error() : std::string("nessun risultato"));
    errori << "creazione del contesto di QOZ Account non riuscita: " << motivo << '\n';
    errori.flush();
    return CODICE_AVVIO_FALLITO;
  }
  avvio_automatico->imposta(
      d.crea_avvio_automatico((*contesto)->identificatore, (*contesto)->nome_prodotto));

  auto costruita = d.fabbrica_shell->costruisci(**contesto, std::move(impostazioni), argomenti);
  if (!costruita) {
    errori << "avvio di QOZ Account: " << costruita.error() << '\n';
    errori.flush();
    return CODICE_AVVIO_FALLITO;
  }
  if (!*costruita) return 0;  // handed over to the running copy

  // The handlers above run only from the event loop, so the shell is bound before any of them.
  std::unique_ptr<piattaforma::ApplicazioneShell> applicazione = std::move(*costruita);
  app.lega_shell(applicazione->shell());
  applicazione->esegui();
  std::abort();  // esegui never returns
}

std::expected<void, Errore> prepara_app(const Applicazione& app, FlagAvvio flag,
                                        std::span<const std::string> argomenti) {
  if (!flag.stato_impostato && carica_stato(app.sistema()).avvioAutomatico) {
    (void)app.avvio_automatico().abilita();
  }
  if (auto tray = costruisci_tray(app); !tray) return tray;
  aggiorna_tray(app);
  pulisci_aggiornamenti(app.sistema());
  if (!flag.avvio_nascosto || !leggi_token(app.sistema())) mostra_finestra(app);
  collega_se_richiesto(app, argomenti);
  if (auto avviato = app.avvia_thread("qoz-monitor", [app] { ciclo_monitor(app); }); !avviato) {
    return std::unexpected("thread di controllo non avviato: " + avviato.error());
  }
  return {};
}

bool su_evento_finestra(Shell& shell, std::string_view etichetta, EventoFinestra evento) {
  if (evento != EventoFinestra::richiesta_chiusura) return false;
  shell.nascondi_finestra(etichetta);
  return true;
}

void su_seconda_istanza(const Applicazione& app, std::span<const std::string> argomenti,
                        std::string_view /*cartella*/) {
  mostra_finestra(app);
  collega_se_richiesto(app, argomenti);
}

}  // namespace qoz
