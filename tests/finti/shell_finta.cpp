/*
 * Stands in for the window shell by keeping windows, trays, events and notifications in maps and
 * lists that tests read back as copies. The Shell operations take m_, log themselves through
 * registra and then change that state, while handlers and pool work run with the lock released.
 * The factory keeps what costruisci was given, and the application it returns works on that
 * factory's data. So costruisci must come before esegui, and the factory must outlive the
 * application.
 */
#include "shell_finta.h"

#include <utility>

namespace qoz::finti {

using piattaforma::DefinizioneTray;
using piattaforma::EventoTray;

// The caller must already hold m_. The space is added even for an empty argument, so nel_pool is
// logged as "nel_pool " with a trailing space.
void ShellFinta::registra(std::string_view operazione, std::string_view argomento) {
  std::string voce(operazione);
  voce += ' ';
  voce += argomento;
  chiamate_.push_back(std::move(voce));
}

std::vector<std::string> ShellFinta::chiamate() const {
  std::lock_guard l(m_);
  return chiamate_;
}

void ShellFinta::azzera_chiamate() {
  std::lock_guard l(m_);
  chiamate_.clear();
}

void ShellFinta::aggiungi_finestra(const std::string& etichetta, FinestraFinta finestra) {
  std::lock_guard l(m_);
  finestre_[etichetta] = finestra;
}

std::optional<FinestraFinta> ShellFinta::finestra(std::string_view etichetta) const {
  std::lock_guard l(m_);
  auto it = finestre_.find(etichetta);
  if (it == finestre_.end()) return std::nullopt;
  return it->second;
}

void ShellFinta::minimizza(std::string_view etichetta) {
  std::lock_guard l(m_);
  if (auto it = finestre_.find(etichetta); it != finestre_.end()) {
    it->second.minimizzata = true;
    // A minimised window loses the focus too; ripristina_finestra does not give it back, which
    // takes a separate dai_fuoco_finestra.
    it->second.a_fuoco = false;
  }
}

std::optional<TrayFinto> ShellFinta::tray(std::string_view id) const {
  std::lock_guard l(m_);
  auto it = tray_.find(id);
  if (it == tray_.end()) return std::nullopt;
  return it->second;
}

void ShellFinta::evento_tray(std::string_view id, const EventoTray& evento) {
  // The handler is copied out under the lock and called after it is released: it may call back
  // into the shell, and m_ is not recursive. An unknown id or an unset handler does nothing.
  std::function<void(const EventoTray&)> gestore;
  {
    std::lock_guard l(m_);
    if (auto it = tray_.find(id); it != tray_.end()) gestore = it->second.definizione.su_evento;
  }
  if (gestore) gestore(evento);
}

void ShellFinta::menu_tray(std::string_view id, std::string_view voce) {
  std::function<void(std::string_view)> gestore;
  {
    std::lock_guard l(m_);
    if (auto it = tray_.find(id); it != tray_.end()) gestore = it->second.definizione.su_menu;
  }
  if (gestore) gestore(voce);
}

std::vector<std::string> ShellFinta::eventi() const {
  std::lock_guard l(m_);
  return eventi_;
}

std::vector<std::pair<std::string, std::string>> ShellFinta::notifiche() const {
  std::lock_guard l(m_);
  return notifiche_;
}

std::optional<int> ShellFinta::codice_uscita() const {
  std::lock_guard l(m_);
  return codice_uscita_;
}

// Shared body of the window operations: the call is logged even when the label is unknown, and
// only then does the lookup decide between false and running cambia. cambia runs under m_, so it
// must touch only the window it is given.
template <class F>
bool ShellFinta::con_finestra(std::string_view operazione, std::string_view etichetta, F cambia) {
  std::lock_guard l(m_);
  registra(operazione, etichetta);
  auto it = finestre_.find(etichetta);
  if (it == finestre_.end()) return false;
  cambia(it->second);
  return true;
}

bool ShellFinta::finestra_esiste(std::string_view etichetta) {
  return con_finestra("finestra_esiste", etichetta, [](FinestraFinta&) {});
}

bool ShellFinta::mostra_finestra(std::string_view etichetta) {
  return con_finestra("mostra_finestra", etichetta, [](FinestraFinta& f) { f.visibile = true; });
}

bool ShellFinta::ripristina_finestra(std::string_view etichetta) {
  return con_finestra("ripristina_finestra", etichetta,
                      [](FinestraFinta& f) { f.minimizzata = false; });
}

bool ShellFinta::dai_fuoco_finestra(std::string_view etichetta) {
  return con_finestra("dai_fuoco_finestra", etichetta, [](FinestraFinta& f) { f.a_fuoco = true; });
}

bool ShellFinta::nascondi_finestra(std::string_view etichetta) {
  return con_finestra("nascondi_finestra", etichetta, [](FinestraFinta& f) {
    f.visibile = false;
    f.a_fuoco = false;
  });
}

std::expected<void, piattaforma::Errore> ShellFinta::crea_tray(DefinizioneTray definizione) {
  std::lock_guard l(m_);
  registra("crea_tray", definizione.id);
  // The checks run in a fixed order: injected error, then picture, then duplicate id. An
  // undecodable picture for an id already in use therefore reports the picture.
  if (guasto_crea_tray) return std::unexpected(*guasto_crea_tray);
  if (!png_decodificabile(definizione.icona_png)) {
    return std::unexpected(std::string("immagine del tray non decodificabile"));
  }
  if (tray_.contains(definizione.id)) return std::unexpected(std::string("tray già presente"));
  // The current picture and tooltip are kept beside the definition, so later changes leave the
  // definition as it was given to crea_tray.
  TrayFinto t{definizione, definizione.icona_png, definizione.tooltip};
  tray_.emplace(definizione.id, std::move(t));
  return {};
}

bool ShellFinta::tray_esiste(std::string_view id) {
  std::lock_guard l(m_);
  registra("tray_esiste", id);
  return tray_.contains(id);
}

bool ShellFinta::imposta_icona_tray(std::string_view id, std::string_view png) {
  std::lock_guard l(m_);
  registra("imposta_icona_tray", id);
  auto it = tray_.find(id);
  // An unknown tray and a refused picture both give false, and the earlier icon stays.
  if (it == tray_.end() || !png_decodificabile(png)) return false;
  it->second.icona_png = png;
  return true;
}

bool ShellFinta::imposta_tooltip_tray(std::string_view id, std::string_view testo) {
  std::lock_guard l(m_);
  registra("imposta_tooltip_tray", id);
  auto it = tray_.find(id);
  if (it == tray_.end()) return false;
  it->second.tooltip = testo;
  return true;
}

void ShellFinta::emetti(std::string_view evento) {
  std::lock_guard l(m_);
  registra("emetti", evento);
  eventi_.emplace_back(evento);
}

void ShellFinta::notifica(std::string_view titolo, std::string_view corpo) {
  std::lock_guard l(m_);
  registra("notifica", titolo);
  notifiche_.emplace_back(titolo, corpo);
}

void ShellFinta::nel_pool(std::function<void()> lavoro) {
  {
    std::lock_guard l(m_);
    registra("nel_pool", "");
    if (trattieni_pool) {
      pool_.push_back(std::move(lavoro));
      return;
    }
  }
  // Run outside the lock, because the work may call the shell, nel_pool included.
  lavoro();
}

std::size_t ShellFinta::esegui_pool() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> lavoro;
    {
      std::lock_guard l(m_);
      // The queue is looked at again after each job, so work queued by a running job is run and
      // counted in the same call.
      if (pool_.empty()) return n;
      lavoro = std::move(pool_.front());
      pool_.pop_front();
    }
    lavoro();
    ++n;
  }
}

void ShellFinta::scarta_pool() {
  // Declared outside the locked block so that the dropped functions, and whatever they captured,
  // are destroyed after m_ is released.
  std::deque<std::function<void()>> scartati;
  {
    std::lock_guard l(m_);
    scartati.swap(pool_);
  }
}

void RispostaFinta::risolvi(nlohmann::json valore) {
  std::lock_guard l(m_);
  // Answers are appended without a check for an earlier one, so a command that answers twice shows
  // up as two entries in esiti.
  esiti_.push_back({true, std::move(valore)});
}

void RispostaFinta::rifiuta(nlohmann::json valore) {
  std::lock_guard l(m_);
  esiti_.push_back({false, std::move(valore)});
}

std::vector<RispostaFinta::Esito> RispostaFinta::esiti() const {
  std::lock_guard l(m_);
  return esiti_;
}

bool ShellFinta::su_thread_ui() const { return true; }

void ShellFinta::esci(int codice) {
  {
    std::lock_guard l(m_);
    registra("esci", std::to_string(codice));
    // The code is stored before the throw, so codice_uscita still gives it once the test has
    // caught UscitaFinta.
    codice_uscita_ = codice;
  }
  throw UscitaFinta{codice};
}

namespace {

class ApplicazioneShellFinta final : public piattaforma::ApplicazioneShell {
 public:
  explicit ApplicazioneShellFinta(FabbricaShellFinta& fabbrica) : fabbrica_(fabbrica) {}
  piattaforma::Shell& shell() override { return fabbrica_.shell; }

  [[noreturn]] void esegui() override {
    for (const auto& f : fabbrica_.contesto->finestre) {
      fabbrica_.shell.aggiungi_finestra(f.etichetta, FinestraFinta{f.visibile, false, false});
    }
    // The setup step runs after the windows are added, so it can find them by label.
    if (fabbrica_.esegui_preparazione && fabbrica_.impostazioni->preparazione) {
      fabbrica_.esito_preparazione = fabbrica_.impostazioni->preparazione(fabbrica_.shell);
    }
    // Thrown whether the setup step succeeded, failed or was skipped; its result is found in
    // esito_preparazione.
    throw EsecuzioneFinta{};
  }

 private:
  FabbricaShellFinta& fabbrica_;
};

}  // namespace

std::expected<std::unique_ptr<piattaforma::ApplicazioneShell>, piattaforma::Errore>
FabbricaShellFinta::costruisci(const piattaforma::ContestoShell& c,
                               piattaforma::ImpostazioniShell i, std::vector<std::string> a) {
  ++costruzioni;
  contesto = c;
  argomenti = a;
  // Worked out before i is moved into impostazioni, as i must not be read after that.
  const bool consegna = altra_copia && i.istanza_singola;
  impostazioni = std::move(i);
  // An injected error wins over the handover, so in that case nothing is added to consegnati.
  if (guasto) return std::unexpected(*guasto);
  if (consegna) {
    consegnati.push_back(std::move(a));
    // A null pointer here is a success value, so callers must tell three outcomes apart: an error,
    // a handover and a built application.
    return nullptr;
  }
  return std::make_unique<ApplicazioneShellFinta>(*this);
}

}  // namespace qoz::finti
