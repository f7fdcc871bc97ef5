/*
 * Tells the service that this PC is alive and records how that went. ciclo_monitor sleeps,
 * compares the clock with prossimo_battito and, when that time has come, calls esegui_battito,
 * which other threads may call as well. battito_in_corso lets a single heartbeat through at a
 * time. A run posts the machine facts, fetches the e-mail and the release list if that went well,
 * and passes the outcome to registra_esito, which updates Stato, the failure count and the
 * schedule together. Notification, tray, event and automatic update come after that, outside the
 * store lock.
 */
#include "agente/battito.h"

#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "agente/aggiornamento_auto.h"
#include "agente/applicazione.h"
#include "agente/json.h"
#include "agente/rilasci.h"
#include "agente/servizio.h"
#include "agente/tray.h"

namespace qoz {

namespace {

// Clears battito_in_corso once, at libera() or when the heartbeat leaves early (an exception
// included), so that a heartbeat never blocks the later ones.
class Occupato {
 public:
  // Expects a flag the caller has already raised with exchange(true); building the guard does not
  // raise it.
  explicit Occupato(std::atomic<bool>& flag) : flag_(&flag) {}
  ~Occupato() { libera(); }
  Occupato(const Occupato&) = delete;
  Occupato& operator=(const Occupato&) = delete;
  void libera() {
    // The pointer is dropped after the first release. Otherwise the destructor would clear the
    // flag again, possibly while a later heartbeat owns it.
    if (flag_ != nullptr) flag_->store(false);
    flag_ = nullptr;
  }

 private:
  std::atomic<bool>* flag_;
};

// a - b in signed 64 bits, held at the ends of the range where it would overflow (a corrupted
// stato.json may hold any integer).
std::int64_t differenza(std::int64_t a, std::int64_t b) {
  std::int64_t d = 0;
  if (!__builtin_sub_overflow(a, b, &d)) return d;
  // Taking away a negative b can only overflow upwards, a non-negative one only downwards: the
  // maximum minus -1 stays at the maximum.
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// What the change of Stato decided, for the steps after it.
struct Esito {
  std::optional<Problema> da_notificare;
  bool aggiorna_auto = false;
};

// The change of Stato, the failure count and the schedule, under the store lock.
Esito registra_esito(const Applicazione& app, std::optional<Problema> problema,
                     const std::optional<std::string>& email) {
  App& a = app.app();
  piattaforma::Orologio& orologio = app.orologio();
  Esito esito;
  modifica_stato(app.sistema(), [&](Stato& s) {
    if (!problema) {
      s.ultimoContattoMs = orologio.ms_unix();
      s.problema = std::nullopt;
      s.problemaDalMs = std::nullopt;
      s.avvisato = false;
      // An e-mail that could not be read leaves the stored one in place.
      if (email) s.email = *email;
      *a.battiti_falliti.blocca() = 0;
      *a.prossimo_battito.blocca() = orologio.adesso() + INTERVALLO_BATTITO;
      esito.aggiorna_auto = s.aggiornaAuto;
      return;
    }
    const Problema k = *problema;
    // A new kind of problem may be notified again, but problemaDalMs keeps the start of the whole
    // bad period. Two days of connessione followed by one of server therefore reach the default
    // three-day threshold.
    if (s.problema != k) s.avvisato = false;
    s.problema = k;
    if (!s.problemaDalMs) s.problemaDalMs = orologio.ms_unix();
    // The wait is chosen before the count goes up: the first failure finds 0 and waits 60 s, the
    // second finds 1 and waits 300 s. The count stops at its maximum, since wrapping to 0 would
    // bring back the short waits.
    auto falliti = a.battiti_falliti.blocca();
    *a.prossimo_battito.blocca() = orologio.adesso() + attesa_dopo_errore(*falliti);
    if (*falliti != std::numeric_limits<std::uint64_t>::max()) ++*falliti;
    if (s.avvisato) return;
    // An account problem is notified at once, as waiting does not cure it; the other kinds must
    // first last as long as the threshold.
    const bool avvisa =
        k == Problema::account ||
        differenza(orologio.ms_unix(), *s.problemaDalMs) >= soglia_avviso_ms(app.sistema());
    if (avvisa) {
      // Set even when esegui_battito then holds the notification back because QOZ_STATO is set.
      s.avvisato = true;
      esito.da_notificare = k;
    }
  });
  return esito;
}

// The e-mail from /api/v1/io on the heartbeat's client; the status is not looked at.
std::optional<std::string> leggi_email(const Applicazione& app, piattaforma::ClienteHttp& client,
                                       std::string_view token) {
  Risposta risposta = richiesta_get(client, app.sistema(), "/api/v1/io", token);
  if (!risposta) return std::nullopt;
  const auto corpo = leggi_corpo_servizio(*risposta);
  if (!corpo) return std::nullopt;
  return email_da_corpo(*corpo);
}

}  // namespace

std::chrono::seconds pausa_monitor(const piattaforma::Sistema& sistema) {
  return stato_impostato(sistema) ? PAUSA_MONITOR_STATO : PAUSA_MONITOR;
}

std::chrono::seconds attesa_dopo_errore(std::uint64_t battiti_falliti) {
  if (battiti_falliti >= ATTESE_DOPO_ERRORE.size()) return ATTESE_DOPO_ERRORE.back();
  return ATTESE_DOPO_ERRORE[static_cast<std::size_t>(battiti_falliti)];
}

std::int64_t soglia_avviso_ms(const piattaforma::Sistema& sistema) {
  const auto valore = sistema.variabile("QOZ_SOGLIA_SECONDI");
  if (!valore) return SOGLIA_AVVISO_PREDEFINITA_MS;
  std::string_view cifre = *valore;
  const bool negativo = cifre.starts_with('-');
  if (negativo || cifre.starts_with('+')) cifre.remove_prefix(1);
  // Reached by an empty value and by a lone sign.
  if (cifre.empty()) return SOGLIA_AVVISO_PREDEFINITA_MS;
  for (const char c : cifre) {
    if (c < '0' || c > '9') return SOGLIA_AVVISO_PREDEFINITA_MS;
  }
  // from_chars takes a "-" but never a "+": the sign goes back in its own form.
  const std::string testo = (negativo ? "-" : "") + std::string(cifre);
  std::int64_t secondi = 0;
  const auto [fine, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), secondi);
  if (errore != std::errc{} || fine != testo.data() + testo.size()) {
    return SOGLIA_AVVISO_PREDEFINITA_MS;
  }
  std::int64_t ms = 0;
  // "60" gives 60000, while "9223372036854776" fits as seconds but not once multiplied by 1000, so
  // the default applies.
  if (__builtin_mul_overflow(secondi, std::int64_t{1000}, &ms)) return SOGLIA_AVVISO_PREDEFINITA_MS;
  return ms;
}

nlohmann::json corpo_battito(const Macchina& macchina,
                             const std::vector<ProgrammaInstallato>& programmi) {
  // Made an array explicitly, so that a PC with no programs sends [] and not null.
  nlohmann::json prodotti = nlohmann::json::array();
  for (const ProgrammaInstallato& p : programmi) {
    prodotti.push_back(nlohmann::json{{"slug", p.slug}, {"versione", p.versione}});
  }
  // nlohmann::json keeps object members sorted by key, so the order written here does not decide
  // the order sent.
  return nlohmann::json{{"processore", macchina.processore},
                        {"prodotti", std::move(prodotti)},
                        {"ramGb", macchina.ramGb},
                        {"sistema", macchina.sistema}};
}

std::optional<std::string> email_da_corpo(std::string_view corpo) {
  const auto valore = json_rigido::analizza(corpo);
  if (!valore) return std::nullopt;
  const auto email = json_rigido::membro_unico(*valore, "email");
  if (!email || *email == nullptr || (*email)->tipo != json_rigido::Valore::Tipo::stringa) {
    return std::nullopt;
  }
  return (*email)->testo;
}

void esegui_battito(const Applicazione& app) {
  const std::optional<std::string> token = leggi_token(app.sistema());
  if (!token) return;
  App& a = app.app();
  // Test and set are one step, so two threads cannot both pass. The one that finds the flag raised
  // leaves without waiting for the other's result.
  if (a.battito_in_corso.exchange(true)) return;
  Occupato occupato(a.battito_in_corso);

  const Macchina macchina = dati_macchina(app.sistema());
  const std::vector<ProgrammaInstallato> programmi = programmi_installati(app.sistema());
  // Leaving here or just below does not touch prossimo_battito or the failure count, so a
  // heartbeat that was due is still due at the monitor's next check.
  if (app.porte().http == nullptr) return;
  auto client = client_http(*app.porte().http);
  if (!client) return;

  Risposta risposta = richiesta_post(**client, app.sistema(), "/api/v1/battito", *token,
                                     corpo_battito(macchina, programmi));
  const std::optional<Problema> problema = problema_da_esito(app.porte(), risposta.get());
  // Dropped once the problem has been read from it, before the same client sends the next request.
  risposta.reset();

  std::optional<std::string> email;
  if (!problema) {
    // Neither this request nor the release list can turn the heartbeat into a failure; the list in
    // App is replaced only when a new one arrives.
    email = leggi_email(app, **client, *token);
    // Before the store lock: no lock is held while the list is fetched.
    if (auto elenco = elenco_rilasci(app, *token)) *a.rilasci.blocca() = std::move(*elenco);
  }

  const Esito esito = registra_esito(app, problema, email);
  if (esito.da_notificare && !stato_impostato(app.sistema())) {
    app.shell().notifica(TITOLO_NOTIFICA, testo_problema(*esito.da_notificare));
  }
  // Released before the event goes out, so that a heartbeat requested in response to it is not
  // turned away as already running.
  occupato.libera();
  aggiorna_tray(app);
  app.shell().emetti(EVENTO_AGGIORNATO);
  if (!problema && esito.aggiorna_auto) (void)avvia_aggiornamento_automatico(app);
}

void ciclo_monitor(Applicazione app) {
  for (;;) {
    app.orologio().dormi(pausa_monitor(app.sistema()));
    bool dovuto = false;
    {
      // The lock ends with this block: registra_esito takes the same one during the heartbeat, and
      // holding it here would block this thread on itself.
      auto prossimo = app.app().prossimo_battito.blocca();
      dovuto = app.orologio().adesso() >= *prossimo;
    }
    if (dovuto) esegui_battito(app);
  }
}

}  // namespace qoz
