/*
 * Supplies the texts and argument checks of the shell port. The two typed readers share one lookup
 * and one text builder; on a mismatch they reject the call themselves through its answer handle,
 * so a caller that gets nullopt has only to stop.
 */
#include "piattaforma/shell.h"

namespace qoz::piattaforma {
namespace {

std::string testo_argomento(std::string_view nome, std::string_view chiave,
                            std::string_view atteso) {
  std::string t = "argomenti non validi per il comando ";
  t += nome;
  t += ": la chiave ";
  t += chiave;
  t += " deve essere ";
  t += atteso;
  return t;
}

// Arguments that are not an object count as a missing key. The result points into `argomenti` and
// holds only while that value is neither changed nor destroyed.
const nlohmann::json* trova(const nlohmann::json& argomenti, std::string_view chiave) {
  if (!argomenti.is_object()) return nullptr;
  auto it = argomenti.find(std::string(chiave));
  return it == argomenti.end() ? nullptr : &*it;
}

}  // namespace

std::optional<bool> ChiamataComando::argomento_bool(std::string_view chiave) const {
  const nlohmann::json* v = trova(argomenti, chiave);
  if (v != nullptr && v->is_boolean()) return v->get<bool>();
  // Without an answer handle, nullopt is the only sign of the mismatch.
  if (risposta) risposta->rifiuta(testo_argomento(nome, chiave, "un booleano"));
  return std::nullopt;
}

std::optional<std::string> ChiamataComando::argomento_stringa(std::string_view chiave) const {
  const nlohmann::json* v = trova(argomenti, chiave);
  // No conversion takes place: the number 5 is rejected, not read as "5".
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  if (risposta) risposta->rifiuta(testo_argomento(nome, chiave, "una stringa"));
  return std::nullopt;
}

std::string testo_comando_sconosciuto(std::string_view nome) {
  std::string t = "comando sconosciuto: ";
  t += nome;
  return t;
}

std::string testo_comando_non_permesso(std::string_view nome) {
  std::string t = "comando non permesso: ";
  t += nome;
  return t;
}

std::string testo_preparazione_fallita(std::string_view nome_prodotto, std::string_view errore) {
  std::string t(nome_prodotto);
  t += ": preparazione non riuscita: ";
  t += errore;
  return t;
}

}  // namespace qoz::piattaforma
