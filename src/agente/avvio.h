// Start-up: the start-up flags, the main routine, the setup step, the window-event handler and
// the hand-over from a second start. Nothing in the agent includes this file but the entry
// point.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agente/applicazione.h"

namespace qoz {

inline constexpr std::size_t PILA_CONTESTO = 8 * 1024 * 1024;
inline constexpr int CODICE_AVVIO_FALLITO = 101;

// Facts read once at start-up and handed to the setup step.
struct FlagAvvio {
  bool stato_impostato = false;  // QOZ_STATO set (empty counts), as valid UTF-8
  bool avvio_nascosto = false;   // some argument is exactly "--nascosto"
};

// Whether some argument, the program name included, equals `flag` exactly.
bool ha_argomento(std::span<const std::string> argomenti, std::string_view flag);
bool ha_argomento_collega(std::span<const std::string> argomenti);
FlagAvvio leggi_flag(const piattaforma::Sistema& sistema, std::span<const std::string> argomenti);

// Runs `lavoro` on a new thread with a stack of `pila` bytes and waits for it; an error when
// the thread cannot be had or the work ends abnormally.
using EseguiConPila =
    std::function<std::expected<void, Errore>(std::size_t pila, std::function<void()> lavoro)>;

// Gives the start-at-log-on service for the application's identifier and product name, which
// outlives every thread; start-up calls it once, with the names of the shell context, before
// the shell is built.
using CreaAvvioAutomatico = std::function<piattaforma::AvvioAutomatico&(
    std::string_view identificatore, std::string_view nome_prodotto)>;

// What start-up is given by the program's entry point.
struct Dipendenze {
  piattaforma::Porte porte;
  CreaAvvioAutomatico crea_avvio_automatico;
  piattaforma::FabbricaShell* fabbrica_shell = nullptr;
  EseguiConPila esegui_con_pila;
  std::ostream* errori = nullptr;  // the standard error
};

// The main routine. Gives the exit code when start-up ends early (101: no context or no
// application; 0: handed over to the running copy); otherwise the event loop runs and the
// process ends from it.
int avvio(const Dipendenze& dipendenze, std::vector<std::string> argomenti);

// The setup step, once on the UI thread with the window created hidden.
std::expected<void, piattaforma::Errore> prepara_app(const Applicazione& app, FlagAvvio flag,
                                                     std::span<const std::string> argomenti);

// A close request is refused and the window hidden; gives whether the default is refused.
bool su_evento_finestra(piattaforma::Shell& shell, std::string_view etichetta,
                        piattaforma::EventoFinestra evento);
// The running copy's side of a second start; the working folder is not used.
void su_seconda_istanza(const Applicazione& app, std::span<const std::string> argomenti,
                        std::string_view cartella);

}  // namespace qoz
