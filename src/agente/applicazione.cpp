/*
 * Builds the application handle and answers through it. crea works out when the first heartbeat is
 * due and puts App, the ports and the start-at-log-on service into one Nucleo held by a
 * shared_ptr, so copies of a handle, such as those captured by a thread's work, reach the same
 * state. The shell arrives later through lega_shell, and shell() and mostra_finestra must not be
 * called before that.
 */
#include "agente/applicazione.h"

#include <utility>

namespace qoz {

using piattaforma::Shell;

struct Applicazione::Nucleo {
  Nucleo(piattaforma::Porte p, piattaforma::AvvioAutomatico& a, piattaforma::Istante primo)
      : app(primo), porte(p), avvio_automatico(a) {}

  App app;
  piattaforma::Porte porte;
  piattaforma::AvvioAutomatico& avvio_automatico;
  // Null until lega_shell stores the address; atomic because one thread may bind it while others
  // read it.
  std::atomic<Shell*> shell{nullptr};
};

Applicazione Applicazione::crea(piattaforma::Porte porte,
                                piattaforma::AvvioAutomatico& avvio_automatico,
                                bool avvio_nascosto) {
  // A hidden start puts the first heartbeat 120 seconds after now, a visible one 5.
  const auto ritardo = avvio_nascosto ? RITARDO_PRIMO_BATTITO_NASCOSTO : RITARDO_PRIMO_BATTITO;
  const auto primo = porte.orologio->adesso() + ritardo;
  return Applicazione(std::make_shared<Nucleo>(porte, avvio_automatico, primo));
}

App& Applicazione::app() const { return nucleo_->app; }
const piattaforma::Porte& Applicazione::porte() const { return nucleo_->porte; }
piattaforma::Sistema& Applicazione::sistema() const { return *nucleo_->porte.sistema; }
piattaforma::Orologio& Applicazione::orologio() const { return *nucleo_->porte.orologio; }
piattaforma::AvvioAutomatico& Applicazione::avvio_automatico() const {
  return nucleo_->avvio_automatico;
}
Shell& Applicazione::shell() const { return *nucleo_->shell.load(); }
void Applicazione::lega_shell(Shell& shell) const { nucleo_->shell.store(&shell); }

std::expected<void, Errore> Applicazione::avvia_thread(std::string_view nome,
                                                       std::function<void()> lavoro) const {
  return nucleo_->porte.thread->avvia(nome, std::move(lavoro));
}

bool stato_impostato(const piattaforma::Sistema& sistema) {
  return sistema.variabile("QOZ_STATO").has_value();
}

void mostra_finestra(const Applicazione& app) {
  Shell& shell = app.shell();
  if (!shell.finestra_esiste(FINESTRA_PRINCIPALE)) return;
  shell.mostra_finestra(FINESTRA_PRINCIPALE);
  shell.ripristina_finestra(FINESTRA_PRINCIPALE);
  shell.dai_fuoco_finestra(FINESTRA_PRINCIPALE);
}

}  // namespace qoz
