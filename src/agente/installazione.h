// Installing one release: signature and address checks, the download, the digest, the saved
// installer and its start, and the per-product update status; the download folder's clean-up.
#pragma once

#include <string>
#include <string_view>

#include "agente/tipi.h"
#include "piattaforma/sistema.h"

namespace qoz {

class Applicazione;

// The status text of a running installation, and of a started one for 12 s.
inline constexpr std::string_view STATO_IN_CORSO = "in corso";

// Runs one installation to its end on the calling thread (never the UI thread); the outcome is
// the product's entry in App.stati. Blocks for the download and, after a success, 12 s more.
void installa_rilascio(const Applicazione& app, const Rilascio& rilascio);
// Whether the release's signature verifies with the built-in release key.
bool verifica_firma(const Applicazione& app, const Rilascio& rilascio);
// The text made safe for a file name.
std::string nome_sicuro(std::string_view testo);
// "non riesco ad avviare l'installazione: " followed by the platform's text.
std::string errore_avvio_installazione(std::string_view errore);

// Removes <state folder>/aggiornamenti with everything in it; every error is ignored.
void pulisci_aggiornamenti(piattaforma::Sistema& sistema);

}  // namespace qoz
