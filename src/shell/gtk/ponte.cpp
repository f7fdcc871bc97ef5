/*
 * Carries calls from the page to native code and answers back as JSON text. The injected script
 * posts a name with arguments, leggi_messaggio turns that text into a MessaggioPonte, and a
 * RispostaGtk later returns an envelope that settles the page's promise. Events travel the other
 * way: script_evento builds a call to the hook the injected script installed. Answers may come
 * from any thread, but the WebKit and JavaScript objects are touched on the UI thread when the
 * answer is returned.
 */
#include "shell/gtk/ponte.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/ciclo_ui.h"

namespace qoz::shell::gtk {
namespace {

// The JSON functions are captured at the start, so page code that replaces them later does not
// alter the bridge. A handler is stored after the shell accepts event:listen, and each one removed
// sends its own event:unlisten; calling the returned function twice sends nothing the second time.
// Delivery walks a copy of the handlers, so one may remove itself while running, and a throwing
// handler does not stop the rest.
constexpr std::string_view SCRIPT_PONTE = R"js((() => {
  "use strict";
  const canale = window.webkit.messageHandlers.qoz;
  const invia = canale.postMessage.bind(canale);
  const inTesto = JSON.stringify;
  const daTesto = JSON.parse;
  const possiede = Object.prototype.hasOwnProperty;
  const ascoltatori = new Map();
  let ultimo = 0;

  function invoke(nome, argomenti) {
    let messaggio;
    try {
      messaggio = inTesto({ name: String(nome), args: argomenti === undefined ? {} : argomenti });
    } catch (errore) {
      return Promise.reject(String(errore));
    }
    return invia(messaggio).then(
      (testo) => {
        const busta = daTesto(testo);
        if (possiede.call(busta, "ok")) return busta.ok;
        throw busta.err;
      },
      (errore) => {
        throw String(errore && errore.message !== undefined ? errore.message : errore);
      });
  }

  function listen(evento, gestore) {
    if (typeof gestore !== "function") return Promise.reject("listen: il gestore non è una funzione");
    const nome = String(evento);
    return invoke("event:listen", { event: nome }).then(() => {
      const id = ++ultimo;
      if (!ascoltatori.has(nome)) ascoltatori.set(nome, new Map());
      ascoltatori.get(nome).set(id, gestore);
      return () => {
        const gestori = ascoltatori.get(nome);
        if (!gestori || !gestori.delete(id)) return Promise.resolve();
        if (gestori.size === 0) ascoltatori.delete(nome);
        return invoke("event:unlisten", { event: nome });
      };
    });
  }

  function consegna(nome) {
    const gestori = ascoltatori.get(nome);
    if (!gestori) return;
    for (const gestore of Array.from(gestori.values())) {
      try {
        gestore({ event: nome, payload: null });
      } catch (errore) {
        console.error(errore);
      }
    }
  }

  Object.defineProperty(window, "__QOZ__", { value: Object.freeze({ invoke, listen }), enumerable: true });
  Object.defineProperty(window, "__QOZ_EVENTO__", { value: consegna });
})();
)js";

std::string come_testo(const nlohmann::json& valore) {
  return valore.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view script_ponte() { return SCRIPT_PONTE; }

// The event name goes in as a JSON string literal, so quotes in it cannot end the argument early.
// The typeof test makes the script a no-op in a page without the hook.
std::string script_evento(std::string_view evento) {
  return "if (typeof window.__QOZ_EVENTO__ === \"function\") window.__QOZ_EVENTO__(" +
         come_testo(nlohmann::json(std::string(evento))) + ");";
}

// Parsing runs without exceptions and reports bad text as discarded. A missing "args" keeps the
// default empty object, while a present one is taken whatever its JSON type.
std::optional<MessaggioPonte> leggi_messaggio(std::string_view testo) {
  try {
    nlohmann::json j = nlohmann::json::parse(testo, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto nome = j.find("name");
    if (nome == j.end() || !nome->is_string()) return std::nullopt;
    MessaggioPonte m;
    m.nome = nome->get<std::string>();
    if (auto argomenti = j.find("args"); argomenti != j.end()) m.argomenti = std::move(*argomenti);
    return m;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string busta_risposta(bool risolta, const nlohmann::json& valore) {
  nlohmann::json busta = nlohmann::json::object();
  busta[risolta ? "ok" : "err"] = valore;
  return come_testo(busta);
}

std::string testo_senza_risposta(std::string_view nome) {
  std::string t = "il comando ";
  t += nome;
  t += " non ha risposto";
  return t;
}

RispostaGtk::RispostaGtk(std::string nome, WebKitScriptMessageReply* risposta, JSCContext* contesto)
    : nome_(std::move(nome)),
      risposta_(webkit_script_message_reply_ref(risposta)),
      contesto_(static_cast<JSCContext*>(g_object_ref(contesto))) {}

// Does nothing after an earlier answer, since data_ is then already set.
RispostaGtk::~RispostaGtk() { consegna(false, testo_senza_risposta(nome_)); }

void RispostaGtk::risolvi(nlohmann::json valore) { consegna(true, valore); }

void RispostaGtk::rifiuta(nlohmann::json valore) { consegna(false, valore); }

void RispostaGtk::consegna(bool risolta, const nlohmann::json& valore) {
  // The exchange lets one caller through even when several threads answer at once; later answers
  // are dropped.
  if (data_.exchange(true)) return;
  // The references travel with the answer and are dropped on the UI thread.
  auto lavoro = [risposta = risposta_, contesto = contesto_,
                 testo = busta_risposta(risolta, valore)] {
    JSCValue* valore_js = jsc_value_new_string(contesto, testo.c_str());
    webkit_script_message_reply_return_value(risposta, valore_js);
    g_object_unref(valore_js);
    webkit_script_message_reply_unref(risposta);
    g_object_unref(contesto);
  };
  if (su_thread_ui())
    lavoro();
  else
    posta_su_ui(std::move(lavoro));
}

}  // namespace qoz::shell::gtk
