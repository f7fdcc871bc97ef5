#include "shell/gtk/applicazione_gtk.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "piattaforma/utf8.h"
#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/file_pagina.h"
#include "shell/gtk/finestra_gtk.h"
#include "shell/gtk/immagini.h"
#include "shell/gtk/oggetti.h"
#include "shell/gtk/ponte.h"
#include "shell/gtk/pool_lavori.h"
#include "shell/gtk/tray_gtk.h"

namespace qoz::piattaforma::os_linux {
namespace {

constexpr std::size_t FILI_POOL = 4;
// How long a thread that asked the UI thread to end the process waits before ending it itself.
constexpr auto ATTESA_USCITA = std::chrono::seconds(5);
constexpr std::string_view COMANDO_ASCOLTA = "event:listen";
constexpr std::string_view COMANDO_SMETTI = "event:unlisten";

int su_riga_comando(GApplication*, GApplicationCommandLine* riga, gpointer dati);
void su_richiesta_schema(WebKitURISchemeRequest* richiesta, gpointer dati);

}  // namespace

class NucleoGtk final : public Shell, public std::enable_shared_from_this<NucleoGtk> {
 public:
  NucleoGtk(const ContestoShell& contesto, ImpostazioniShell impostazioni)
      : contesto_(contesto), impostazioni_(std::move(impostazioni)), pool_(FILI_POOL) {}
  ~NucleoGtk() override {
    finestre_.clear();
    tray_.clear();
    if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
  }

  // Registers the application; true when another copy was running and got the arguments.
  std::expected<bool, Errore> avvia_istanza(std::vector<std::string> argomenti);
  std::expected<void, Errore> costruisci_finestre();
  void avvia_senza_ciclo();
  [[noreturn]] void esegui();

  FinestraGtk* trova_finestra(std::string_view etichetta) const {
    auto it = finestre_.find(etichetta);
    return it == finestre_.end() ? nullptr : it->second.get();
  }
  TrayGtk* trova_tray(std::string_view id) const {
    auto it = tray_.find(id);
    return it == tray_.end() ? nullptr : it->second.get();
  }
  const ContestoShell& contesto() const { return contesto_; }
  void seconda_istanza(GApplicationCommandLine* riga);

  bool finestra_esiste(std::string_view etichetta) override;
  bool mostra_finestra(std::string_view etichetta) override;
  bool ripristina_finestra(std::string_view etichetta) override;
  bool dai_fuoco_finestra(std::string_view etichetta) override;
  bool nascondi_finestra(std::string_view etichetta) override;
  std::expected<void, Errore> crea_tray(DefinizioneTray definizione) override;
  bool tray_esiste(std::string_view id) override;
  bool imposta_icona_tray(std::string_view id, std::string_view png) override;
  bool imposta_tooltip_tray(std::string_view id, std::string_view testo) override;
  void emetti(std::string_view evento) override;
  void notifica(std::string_view titolo, std::string_view corpo) override;
  void nel_pool(std::function<void()> lavoro) override { pool_.aggiungi(std::move(lavoro)); }
  bool su_thread_ui() const override { return os_linux::su_thread_ui(); }
  [[noreturn]] void esci(int codice) override;

 private:
  bool con_finestra(std::string_view etichetta, void (*operazione)(GtkWindow*));
  bool con_tray(std::string_view id, const std::function<bool(TrayGtk&)>& operazione);
  bool chiusura(const std::string& etichetta);
  void messaggio(const std::string& etichetta, JSCValue* valore,
                 WebKitScriptMessageReply* risposta);
  bool comando_della_shell(FinestraGtk& finestra, const ChiamataComando& chiamata) const;
  void consegna_evento(const std::string& evento) const;
  void prepara();
  void pulizia();
  [[noreturn]] void termina(int codice);

  ContestoShell contesto_;
  ImpostazioniShell impostazioni_;
  Rif<GApplication> app_;
  Rif<WebKitWebContext> web_;
  // Only the UI thread touches these.
  std::map<std::string, std::unique_ptr<FinestraGtk>, std::less<>> finestre_;
  std::map<std::string, std::unique_ptr<TrayGtk>, std::less<>> tray_;
  PoolLavori pool_;
  std::atomic<bool> ciclo_attivo_{false};
};

namespace {

int su_riga_comando(GApplication*, GApplicationCommandLine* riga, gpointer dati) {
  // The local command line is our own start; only a second start's is handed on.
  if (g_application_command_line_get_is_remote(riga))
    static_cast<NucleoGtk*>(dati)->seconda_istanza(riga);
  return 0;
}

void su_richiesta_schema(WebKitURISchemeRequest* richiesta, gpointer dati) {
  const ContestoShell& c = static_cast<NucleoGtk*>(dati)->contesto();
  servi_richiesta(richiesta, c.file, c.politica_sicurezza);
}

}  // namespace

std::expected<bool, Errore> NucleoGtk::avvia_istanza(std::vector<std::string> argomenti) {
  const std::string& id = contesto_.identificatore;
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected("identificatore dell'applicazione non valido: " + utf8_ripara(id));
  int opzioni = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!impostazioni_.istanza_singola) opzioni |= G_APPLICATION_NON_UNIQUE;
  app_.reset(g_application_new(id.c_str(), static_cast<GApplicationFlags>(opzioni)));
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(su_riga_comando), this);
  // Without a session bus GLib registers the application as a plain first copy.
  GError* errore = nullptr;
  if (!g_application_register(app_.get(), nullptr, &errore)) {
    std::string testo = errore != nullptr ? errore->message : "";
    g_clear_error(&errore);
    return std::unexpected("registrazione dell'applicazione non riuscita: " + testo);
  }
  if (!g_application_get_is_remote(app_.get())) return false;
  // A second start: the running copy gets the arguments and the working folder.
  std::vector<char*> argv;
  for (std::string& a : argomenti) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(app_.get(), static_cast<int>(argomenti.size()),
                    argomenti.empty() ? nullptr : argv.data());
  return true;
}

std::expected<void, Errore> NucleoGtk::costruisci_finestre() {
  static std::once_flag nome_impostato;
  std::call_once(nome_impostato,
                 [&] { g_set_application_name(utf8_ripara(contesto_.nome_prodotto).c_str()); });
  if (contesto_.finestre.empty()) return {};

  // The page comes from memory: the web view keeps no data on disk.
  web_.reset(webkit_web_context_new_ephemeral());
  const std::string schema(SCHEMA_PAGINA);
  webkit_web_context_register_uri_scheme(web_.get(), schema.c_str(), su_richiesta_schema, this,
                                         nullptr);
  WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(web_.get());
  webkit_security_manager_register_uri_scheme_as_secure(sicurezza, schema.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, schema.c_str());

  Rif<GdkPixbuf> icona;
  if (contesto_.icona_finestra_png) icona = decodifica_png(*contesto_.icona_finestra_png);
  for (const RecordFinestra& record : contesto_.finestre) {
    if (finestre_.contains(record.etichetta))
      return std::unexpected("finestra ripetuta: " + utf8_ripara(record.etichetta));
    GestoriFinestra gestori;
    gestori.su_chiusura = [this, etichetta = record.etichetta] { return chiusura(etichetta); };
    gestori.su_messaggio = [this, etichetta = record.etichetta](
                               JSCValue* valore, WebKitScriptMessageReply* risposta) {
      messaggio(etichetta, valore, risposta);
    };
    finestre_.emplace(record.etichetta,
                      std::make_unique<FinestraGtk>(record, web_.get(), icona.get(),
                                                    contesto_.oggetto_globale, std::move(gestori)));
  }
  return {};
}

void NucleoGtk::avvia_senza_ciclo() {
  ciclo_attivo_ = true;
  posta_su_ui(
      [debole = weak_from_this()] {
        if (auto nucleo = debole.lock()) nucleo->prepara();
      },
      G_PRIORITY_HIGH);
}

void NucleoGtk::esegui() {
  avvia_senza_ciclo();
  g_application_hold(app_.get());
  const int stato = g_application_run(app_.get(), 0, nullptr);
  termina(stato);
}

void NucleoGtk::prepara() {
  if (!impostazioni_.preparazione) return;
  std::expected<void, Errore> esito;
  try {
    esito = impostazioni_.preparazione(*this);
  } catch (...) {
    esito = std::unexpected("errore inatteso");
  }
  if (esito) return;
  std::fprintf(stderr, "%s\n",
               testo_preparazione_fallita(contesto_.nome_prodotto, esito.error()).c_str());
  termina(1);
}

void NucleoGtk::seconda_istanza(GApplicationCommandLine* riga) {
  int quanti = 0;
  gchar** argv = g_application_command_line_get_arguments(riga, &quanti);
  std::vector<std::string> argomenti;
  for (int i = 0; i < quanti; ++i) argomenti.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cartella = g_application_command_line_get_cwd(riga);
  if (!impostazioni_.su_seconda_istanza) return;
  try {
    impostazioni_.su_seconda_istanza(*this, std::move(argomenti),
                                     cartella != nullptr ? cartella : "");
  } catch (...) {
    // The handler's failure stays with it.
  }
}

bool NucleoGtk::chiusura(const std::string& etichetta) {
  if (!impostazioni_.su_evento_finestra) return false;
  try {
    return impostazioni_.su_evento_finestra(*this, etichetta, EventoFinestra::richiesta_chiusura);
  } catch (...) {
    return false;
  }
}

void NucleoGtk::messaggio(const std::string& etichetta, JSCValue* valore,
                          WebKitScriptMessageReply* risposta_js) {
  FinestraGtk* finestra = trova_finestra(etichetta);
  std::optional<MessaggioPonte> m;
  if (jsc_value_is_string(valore)) {
    gchar* testo = jsc_value_to_string(valore);
    m = leggi_messaggio(testo != nullptr ? testo : "");
    g_free(testo);
  }
  auto risposta =
      std::make_shared<RispostaGtk>(m ? m->nome : "", risposta_js, jsc_value_get_context(valore));
  // Calls come only from the window's own page.
  if (finestra == nullptr || !finestra->pagina_propria()) {
    risposta->rifiuta("origine non ammessa");
    return;
  }
  if (!m) {
    risposta->rifiuta("messaggio non valido");
    return;
  }
  ChiamataComando chiamata{m->nome, std::move(m->argomenti), risposta};
  if (comando_della_shell(*finestra, chiamata)) return;
  bool gestita = false;
  if (impostazioni_.gestore_comandi) {
    try {
      gestita = impostazioni_.gestore_comandi(*this, chiamata);
    } catch (...) {
      risposta->rifiuta("errore interno del comando " + chiamata.nome);
      return;
    }
  }
  // Ignored when the command has answered already.
  if (!gestita) risposta->rifiuta(testo_comando_sconosciuto(chiamata.nome));
}

bool NucleoGtk::comando_della_shell(FinestraGtk& finestra, const ChiamataComando& chiamata) const {
  const bool ascolta = chiamata.nome == COMANDO_ASCOLTA;
  if (!ascolta && chiamata.nome != COMANDO_SMETTI) return false;
  if (std::ranges::find(contesto_.permessi, chiamata.nome) == contesto_.permessi.end()) {
    chiamata.risposta->rifiuta(testo_comando_non_permesso(chiamata.nome));
    return true;
  }
  std::optional<std::string> evento = chiamata.argomento_stringa("event");
  if (!evento) return true;
  if (ascolta)
    finestra.iscrivi(*evento);
  else
    finestra.cancella_iscrizione(*evento);
  chiamata.risposta->risolvi(nullptr);
  return true;
}

bool NucleoGtk::con_finestra(std::string_view etichetta, void (*operazione)(GtkWindow*)) {
  bool fatto = false;
  esegui_su_ui([&] {
    if (FinestraGtk* f = trova_finestra(etichetta)) {
      operazione(f->finestra());
      fatto = true;
    }
  });
  return fatto;
}

bool NucleoGtk::finestra_esiste(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow*) {});
}

bool NucleoGtk::mostra_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

bool NucleoGtk::ripristina_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

bool NucleoGtk::dai_fuoco_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_window_present(w); });
}

bool NucleoGtk::nascondi_finestra(std::string_view etichetta) {
  return con_finestra(etichetta, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

std::expected<void, Errore> NucleoGtk::crea_tray(DefinizioneTray definizione) {
  std::expected<void, Errore> esito;
  esegui_su_ui([&] {
    if (tray_.contains(definizione.id)) {
      esito = std::unexpected("icona del tray già presente: " + utf8_ripara(definizione.id));
      return;
    }
    std::string id = definizione.id;
    auto tray = TrayGtk::crea(std::move(definizione), contesto_.nome_prodotto);
    if (!tray) {
      esito = std::unexpected(tray.error());
      return;
    }
    tray_.emplace(std::move(id), std::move(*tray));
  });
  return esito;
}

bool NucleoGtk::con_tray(std::string_view id, const std::function<bool(TrayGtk&)>& operazione) {
  bool fatto = false;
  esegui_su_ui([&] {
    if (TrayGtk* t = trova_tray(id)) fatto = operazione(*t);
  });
  return fatto;
}

bool NucleoGtk::tray_esiste(std::string_view id) {
  return con_tray(id, [](TrayGtk&) { return true; });
}

bool NucleoGtk::imposta_icona_tray(std::string_view id, std::string_view png) {
  return con_tray(id, [png](TrayGtk& t) { return t.imposta_icona(png); });
}

bool NucleoGtk::imposta_tooltip_tray(std::string_view id, std::string_view testo) {
  return con_tray(id, [testo](TrayGtk& t) {
    t.imposta_tooltip(testo);
    return true;
  });
}

void NucleoGtk::emetti(std::string_view evento) {
  auto lavoro = [debole = weak_from_this(), evento = std::string(evento)] {
    if (auto nucleo = debole.lock()) nucleo->consegna_evento(evento);
  };
  if (os_linux::su_thread_ui())
    lavoro();
  else
    posta_su_ui(std::move(lavoro));
}

void NucleoGtk::consegna_evento(const std::string& evento) const {
  const std::string script = script_evento(evento);
  for (const auto& [etichetta, finestra] : finestre_) {
    if (!finestra->iscritta(evento)) continue;
    webkit_web_view_evaluate_javascript(finestra->vista(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void NucleoGtk::notifica(std::string_view titolo, std::string_view corpo) {
  auto lavoro = [debole = weak_from_this(), titolo = utf8_ripara(titolo),
                 corpo = utf8_ripara(corpo)] {
    auto nucleo = debole.lock();
    if (!nucleo || !nucleo->app_ ||
        g_application_get_dbus_connection(nucleo->app_.get()) == nullptr)
      return;
    Rif<GNotification> n(g_notification_new(titolo.c_str()));
    g_notification_set_body(n.get(), corpo.c_str());
    g_application_send_notification(nucleo->app_.get(), nullptr, n.get());
  };
  if (os_linux::su_thread_ui())
    lavoro();
  else
    posta_su_ui(std::move(lavoro));
}

void NucleoGtk::esci(int codice) {
  if (os_linux::su_thread_ui()) termina(codice);
  if (ciclo_attivo_) {
    posta_su_ui([this, codice] { termina(codice); }, G_PRIORITY_HIGH);
    // The UI thread ends the process; should it not get there, end it from here.
    std::this_thread::sleep_for(ATTESA_USCITA);
    std::fflush(nullptr);
    _exit(codice);
  }
  // No loop to hand the request to.
  pulizia();
  std::fflush(nullptr);
  _exit(codice);
}

void NucleoGtk::pulizia() {
  for (auto& [id, tray] : tray_) tray->nascondi();
  if (app_) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(app_.get()))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  if (GdkDisplay* schermo = gdk_display_get_default()) gdk_display_flush(schermo);
}

// Background threads may still run: no destructor runs, the process just ends.
void NucleoGtk::termina(int codice) {
  pulizia();
  std::fflush(nullptr);
  _exit(codice);
}

std::expected<std::unique_ptr<ApplicazioneGtk>, Errore> ApplicazioneGtk::crea(
    const ContestoShell& contesto, ImpostazioniShell impostazioni,
    std::vector<std::string> argomenti) {
  imposta_thread_ui();
  auto nucleo = std::make_shared<NucleoGtk>(contesto, std::move(impostazioni));
  auto seconda = nucleo->avvia_istanza(std::move(argomenti));
  if (!seconda) return std::unexpected(seconda.error());
  if (*seconda) return std::unique_ptr<ApplicazioneGtk>();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("impossibile aprire il display");
  if (auto finestre = nucleo->costruisci_finestre(); !finestre)
    return std::unexpected(finestre.error());
  return std::make_unique<ApplicazioneGtk>(std::move(nucleo));
}

ApplicazioneGtk::ApplicazioneGtk(std::shared_ptr<NucleoGtk> nucleo) : nucleo_(std::move(nucleo)) {}
ApplicazioneGtk::~ApplicazioneGtk() = default;

Shell& ApplicazioneGtk::shell() { return *nucleo_; }
void ApplicazioneGtk::esegui() { nucleo_->esegui(); }
void ApplicazioneGtk::avvia_senza_ciclo() { nucleo_->avvia_senza_ciclo(); }

GtkWindow* ApplicazioneGtk::finestra(std::string_view etichetta) const {
  FinestraGtk* f = nucleo_->trova_finestra(etichetta);
  return f != nullptr ? f->finestra() : nullptr;
}

WebKitWebView* ApplicazioneGtk::vista(std::string_view etichetta) const {
  FinestraGtk* f = nucleo_->trova_finestra(etichetta);
  return f != nullptr ? f->vista() : nullptr;
}

GtkStatusIcon* ApplicazioneGtk::icona_tray(std::string_view id) const {
  TrayGtk* t = nucleo_->trova_tray(id);
  return t != nullptr ? t->icona() : nullptr;
}

GtkWidget* ApplicazioneGtk::menu_tray(std::string_view id) const {
  TrayGtk* t = nucleo_->trova_tray(id);
  return t != nullptr ? t->menu() : nullptr;
}

}  // namespace qoz::piattaforma::os_linux
