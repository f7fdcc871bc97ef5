// NucleoGtk, the page: the web context, the page files, the page's calls and the events sent
// to it.
#include <algorithm>
#include <filesystem>

#include "shell/gtk/ciclo_ui.h"
#include "shell/gtk/file_pagina.h"
#include "shell/gtk/nucleo_gtk.h"
#include "shell/gtk/ponte.h"

namespace qoz::shell::gtk {

using piattaforma::ChiamataComando;

namespace {

// Both names must match the ones the bridge script passes to invoke; a name spelled differently
// would fall through to the application's own handler.
constexpr std::string_view COMANDO_ASCOLTA = "event:listen";
constexpr std::string_view COMANDO_SMETTI = "event:unlisten";

// The user data is the NucleoGtk given at registration. Page files and security policy are looked
// up in its context at each request.
void su_richiesta_schema(WebKitURISchemeRequest* richiesta, gpointer dati) {
  const piattaforma::ContestoShell& c = static_cast<NucleoGtk*>(dati)->contesto();
  servi_richiesta(richiesta, c.file, c.politica_sicurezza);
}

}  // namespace

void NucleoGtk::prepara_web() {
  verifica_thread_ui();
  // An empty folder setting gives an ephemeral context, which writes no site data to disk. A
  // folder /x gives /x/dati for site data and /x/cache for the cache.
  const std::filesystem::path cartella(impostazioni_.cartella_dati_web);
  if (cartella.empty()) {
    web_.reset(webkit_web_context_new_ephemeral());
  } else {
    // WebKit creates the folders when it first stores something.
    const std::string dati = (cartella / "dati").string();
    const std::string cache = (cartella / "cache").string();
    Rif<WebKitWebsiteDataManager> gestore(webkit_website_data_manager_new(
        "base-data-directory", dati.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_.reset(webkit_web_context_new_with_website_data_manager(gestore.get()));
  }
  const std::string schema(SCHEMA_PAGINA);
  // The context keeps this as a plain pointer with no destroy notifier, so this object has to
  // outlive the requests for the scheme.
  webkit_web_context_register_uri_scheme(web_.get(), schema.c_str(), su_richiesta_schema, this,
                                         nullptr);
  WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(web_.get());
  // Secure spares the scheme from mixed-content blocking; CORS enabled lets cross-origin requests
  // address it.
  webkit_security_manager_register_uri_scheme_as_secure(sicurezza, schema.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, schema.c_str());
}

// Handles one posted message: parse, check the sender, try the shell's commands, then the
// application's handler. A message that is not a string leaves m empty and is rejected like
// malformed JSON.
void NucleoGtk::messaggio(const std::string& etichetta, JSCValue* valore,
                          WebKitScriptMessageReply* risposta_js) {
  verifica_thread_ui();
  FinestraGtk* finestra = trova_finestra(etichetta);
  std::optional<MessaggioPonte> m;
  if (jsc_value_is_string(valore)) {
    gchar* testo = jsc_value_to_string(valore);
    m = leggi_messaggio(testo != nullptr ? testo : "");
    g_free(testo);
  }
  // Built before the checks so that the early returns below can reject the page's promise. The
  // name stays empty when the message could not be parsed.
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
  // The call shares the answer handle, so a handler can keep a copy and answer after this method
  // has returned. When the last copy goes unanswered, the handle's destructor rejects.
  ChiamataComando chiamata{m->nome, std::move(m->argomenti), risposta};
  // The shell's commands come first, so the application's handler does not see event:listen or
  // event:unlisten.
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
  if (!gestita) risposta->rifiuta(piattaforma::testo_comando_sconosciuto(chiamata.nome));
}

// The shell's own commands, checked against the grant of the calling window.
bool NucleoGtk::comando_della_shell(FinestraGtk& finestra, const ChiamataComando& chiamata) {
  verifica_thread_ui();
  const bool ascolta = chiamata.nome == COMANDO_ASCOLTA;
  if (!ascolta && chiamata.nome != COMANDO_SMETTI) return false;
  // Grants are looked up by window label. A window without an entry has no grants, and listen and
  // unlisten must each be listed by name.
  auto concessi = contesto_.permessi.find(finestra.record().etichetta);
  if (concessi == contesto_.permessi.end() ||
      std::ranges::find(concessi->second, chiamata.nome) == concessi->second.end()) {
    chiamata.risposta->rifiuta(piattaforma::testo_comando_non_permesso(chiamata.nome));
    return true;
  }
  std::optional<std::string> evento = chiamata.argomento_stringa("event");
  if (!evento) return true;
  if (ascolta)
    finestra.iscrivi(*evento);
  else
    finestra.cancella_iscrizione(*evento);
  // The page gets {"ok":null}; its listen stores the handler once this answer arrives.
  chiamata.risposta->risolvi(nullptr);
  return true;
}

void NucleoGtk::emetti(std::string_view evento) {
  // The name is copied because the caller's view may be gone when the job runs. The weak pointer
  // turns a job that outlives this object into a no-op.
  auto lavoro = [debole = weak_from_this(), evento = std::string(evento)] {
    if (auto nucleo = debole.lock()) nucleo->consegna_evento(evento);
  };
  if (gtk::su_thread_ui())
    lavoro();
  else
    posta_su_ui(std::move(lavoro));
}

void NucleoGtk::consegna_evento(const std::string& evento) const {
  verifica_thread_ui();
  // The script depends on the event name alone, so one text serves all subscribed windows. No
  // callback is passed below: script failures are not reported back here.
  const std::string script = script_evento(evento);
  for (const auto& [etichetta, finestra] : finestre_) {
    if (!finestra->iscritta(evento)) continue;
    webkit_web_view_evaluate_javascript(finestra->vista(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace qoz::shell::gtk
