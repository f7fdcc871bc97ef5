// Start-up and the application state: App, the application handle, the start-up flags, the
// setup step, window showing and hiding, and the hand-over from a second start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agente/archivio.h"
#include "agente/tipi.h"
#include "piattaforma/avvio_automatico.h"
#include "piattaforma/porte.h"
#include "piattaforma/shell.h"

namespace qoz {

// A value that is reached only under its own lock: blocca() gives access until the result goes.
template <class T>
class Protetto {
 public:
  class Accesso {
   public:
    Accesso(std::mutex& m, T& v) : blocco_(m), valore_(v) {}
    T& operator*() const { return valore_; }
    T* operator->() const { return &valore_; }

   private:
    std::lock_guard<std::mutex> blocco_;
    T& valore_;
  };

  explicit Protetto(T valore = T{}) : valore_(std::move(valore)) {}
  Accesso blocca() { return Accesso(m_, valore_); }

 private:
  std::mutex m_;
  T valore_;
};

// The one shared in-memory state, created at start-up and never replaced. Lock order: the
// store lock first (never while a lock of App is held), rilasci before stati, battiti_falliti
// before prossimo_battito; no lock across a request, a sleep, a wait for the UI thread or an
// event to the page.
struct App {
  explicit App(piattaforma::Istante primo_battito) : prossimo_battito(primo_battito) {}

  Protetto<std::vector<Rilascio>> rilasci;
  Protetto<StatiAggiornamento> stati;
  Protetto<std::uint64_t> battiti_falliti;
  Protetto<piattaforma::Istante> prossimo_battito;
  Protetto<std::optional<CollegamentoInAttesa>> collegamento;
  Protetto<std::optional<Problema>> errore_collegamento;
  std::atomic<bool> battito_in_corso{false};
  std::atomic<bool> collegamento_in_corso{false};
};

inline constexpr std::string_view FINESTRA_PRINCIPALE = "principale";
inline constexpr std::string_view ARGOMENTO_NASCOSTO = "--nascosto";
inline constexpr std::string_view ARGOMENTO_COLLEGA = "--collega";
inline constexpr std::chrono::seconds RITARDO_PRIMO_BATTITO{5};
inline constexpr std::chrono::seconds RITARDO_PRIMO_BATTITO_NASCOSTO{120};
inline constexpr std::size_t PILA_CONTESTO = 8 * 1024 * 1024;
inline constexpr int CODICE_AVVIO_FALLITO = 101;

// The handle every thread holds: a copyable value sharing one App, the ports, the
// start-at-log-on service and the running shell. Ports and services are not owned; they
// outlive every thread.
class Applicazione {
 public:
  // A new App whose first heartbeat is due the start delay after now.
  static Applicazione crea(piattaforma::Porte porte, piattaforma::AvvioAutomatico& avvio_automatico,
                           bool avvio_nascosto);

  App& app() const;
  const piattaforma::Porte& porte() const;
  piattaforma::Sistema& sistema() const;
  piattaforma::Orologio& orologio() const;
  piattaforma::AvvioAutomatico& avvio_automatico() const;
  // The running shell; bound once it exists, before any thread but the UI thread uses it.
  piattaforma::Shell& shell() const;
  void lega_shell(piattaforma::Shell& shell) const;

 private:
  struct Nucleo;
  explicit Applicazione(std::shared_ptr<Nucleo> nucleo) : nucleo_(std::move(nucleo)) {}
  std::shared_ptr<Nucleo> nucleo_;
};

// Facts read once at start-up and handed to the setup step.
struct FlagAvvio {
  bool stato_impostato = false;  // QOZ_STATO set (empty counts), as valid UTF-8
  bool avvio_nascosto = false;   // some argument is exactly "--nascosto"
};

// Whether some argument, the program name included, equals `flag` exactly.
bool ha_argomento(std::span<const std::string> argomenti, std::string_view flag);
bool ha_argomento_collega(std::span<const std::string> argomenti);
bool stato_impostato(const piattaforma::Sistema& sistema);
FlagAvvio leggi_flag(const piattaforma::Sistema& sistema, std::span<const std::string> argomenti);

// Runs `lavoro` on a new thread with a stack of `pila` bytes and waits for it; an error when
// the thread cannot be had or the work ends abnormally.
using EseguiConPila =
    std::function<std::expected<void, std::string>(std::size_t pila, std::function<void()> lavoro)>;

// What start-up is given by the program's entry point.
struct Dipendenze {
  piattaforma::Porte porte;
  piattaforma::AvvioAutomatico* avvio_automatico = nullptr;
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

// Shows the main window, un-minimises and focuses it; nothing when it does not exist.
void mostra_finestra(const Applicazione& app);
// A close request is refused and the window hidden; gives whether the default is refused.
bool su_evento_finestra(piattaforma::Shell& shell, std::string_view etichetta,
                        piattaforma::EventoFinestra evento);
// The running copy's side of a second start; the working folder is not used.
void su_seconda_istanza(const Applicazione& app, std::span<const std::string> argomenti,
                        std::string_view cartella);

}  // namespace qoz
