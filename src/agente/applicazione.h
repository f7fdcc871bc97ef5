// The shared state App and the application handle every thread holds, with the constants and
// the few helpers that every module needs (the window's label, showing the window).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agente/archivio.h"
#include "agente/protetto.h"
#include "agente/tipi.h"
#include "piattaforma/avvio_automatico.h"
#include "piattaforma/porte.h"
#include "piattaforma/shell.h"

namespace qoz {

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
// The change event to the page; no payload.
inline constexpr std::string_view EVENTO_AGGIORNATO = "qoz-aggiornato";

// The handle every thread holds: a copyable value sharing one App, the ports, the
// start-at-log-on service and the running shell. Ports and services are not owned; they
// outlive every thread. Copies may be used from any thread.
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

  // Runs `lavoro` on a new detached thread named `nome`, through the thread port. Fails when
  // no thread can be had; `lavoro` then never runs.
  std::expected<void, Errore> avvia_thread(std::string_view nome,
                                           std::function<void()> lavoro) const;

 private:
  struct Nucleo;
  explicit Applicazione(std::shared_ptr<Nucleo> nucleo) : nucleo_(std::move(nucleo)) {}
  std::shared_ptr<Nucleo> nucleo_;
};

// Whether QOZ_STATO is set (the empty value counts), as valid UTF-8.
bool stato_impostato(const piattaforma::Sistema& sistema);

// Shows the main window, un-minimises and focuses it; nothing when it does not exist.
void mostra_finestra(const Applicazione& app);

}  // namespace qoz
