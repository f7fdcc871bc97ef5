// The script bridge between the page and the shell: the global object placed in the page, the
// messages it sends and the answers it gets back.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "piattaforma/shell.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace qoz::shell::gtk {

using piattaforma::RispostaComando;

// The name of the message channel the page posts to.
inline constexpr std::string_view CANALE_PONTE = "qoz";

// The script placed in the page at document start: window.__QOZ__ = {invoke, listen}, frozen,
// and the hook through which the shell hands events to the `listen` handlers.
std::string_view script_ponte();
// The script that hands one event to the page's handlers.
std::string script_evento(std::string_view evento);

// One message of the page: the JSON text {"name": string, "args": value}.
struct MessaggioPonte {
  std::string nome;
  nlohmann::json argomenti = nlohmann::json::object();
};
std::optional<MessaggioPonte> leggi_messaggio(std::string_view testo);

// The answer as the page's script reads it: {"ok": value} or {"err": value}.
std::string busta_risposta(bool risolta, const nlohmann::json& valore);

// Answers one message of the page exactly once, from any thread: the answer is handed to the
// UI thread. Dropped without an answer, it rejects the call.
class RispostaGtk final : public RispostaComando {
 public:
  // Takes a reference to both.
  RispostaGtk(std::string nome, WebKitScriptMessageReply* risposta, JSCContext* contesto);
  ~RispostaGtk() override;
  RispostaGtk(const RispostaGtk&) = delete;
  RispostaGtk& operator=(const RispostaGtk&) = delete;

  void risolvi(nlohmann::json valore) override;
  void rifiuta(nlohmann::json valore) override;

 private:
  void consegna(bool risolta, const nlohmann::json& valore);

  std::string nome_;
  std::atomic<bool> data_{false};
  WebKitScriptMessageReply* risposta_;
  JSCContext* contesto_;
};

// The rejection text of a call whose answer handle was dropped unanswered.
std::string testo_senza_risposta(std::string_view nome);

}  // namespace qoz::shell::gtk
