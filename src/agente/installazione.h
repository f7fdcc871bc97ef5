// Installing one release: signature and address checks, the download, the digest, the saved
// installer and its start, and the per-product update status; the download folder's clean-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agente/tipi.h"
#include "chiave/chiave_rilasci.h"
#include "piattaforma/sistema.h"

namespace qoz {

class Applicazione;

// The status text of a running installation, and of a started one for 12 s.
inline constexpr std::string_view STATO_IN_CORSO = "in corso";
// Status texts of the failures that are the agent's own.
inline constexpr std::string_view TESTO_FIRMA_NON_VALIDA =
    "firma non valida: aggiornamento rifiutato";
inline constexpr std::string_view TESTO_INDIRIZZO_NON_ATTENDIBILE =
    "indirizzo non attendibile: aggiornamento rifiutato";
inline constexpr std::string_view TESTO_SCARICAMENTO_NON_RIUSCITO = "scaricamento non riuscito";
inline constexpr std::string_view TESTO_SCARICAMENTO_INTERROTTO = "scaricamento interrotto";
inline constexpr std::string_view TESTO_FILE_DIVERSO =
    "il file scaricato è diverso da quello pubblicato: aggiornamento rifiutato";

// The download's own client: connecting, and each wait (for the head, for any single read).
inline constexpr std::chrono::seconds LIMITE_CONNESSIONE_SCARICAMENTO{15};
inline constexpr std::chrono::seconds LIMITE_ATTESA_SCARICAMENTO{1800};
// The most bytes of an installer that are read (2^30); reading stops there without error.
inline constexpr std::size_t LIMITE_SCARICAMENTO = std::size_t{1} << 30;
// How long a successful run stays "in corso" after the installer's start.
inline constexpr std::chrono::seconds ATTESA_FINE_AGGIORNAMENTO{12};
// The download folder under the state folder, and the file written instead of a start.
inline constexpr std::string_view CARTELLA_AGGIORNAMENTI = "aggiornamenti";
inline constexpr std::string_view FILE_INSTALLATO = "installato.txt";

// The arguments of every installer start, each passed on its own.
std::vector<std::string> argomenti_installazione();

// What a run is checked against; tests narrow it.
struct OpzioniInstallazione {
  // The release key in its built-in form (Base64, white space around it allowed).
  std::string chiave = std::string(chiave_rilasci());
  std::size_t limite_scaricamento = LIMITE_SCARICAMENTO;
};

// Runs one installation to its end on the calling thread (never the UI thread); the outcome is
// the product's entry in App.stati. Blocks for the download and, after a success, 12 s more.
void installa_rilascio(const Applicazione& app, const Rilascio& rilascio);
void installa_rilascio(const Applicazione& app, const Rilascio& rilascio,
                       const OpzioniInstallazione& opzioni);
// Whether the release's signature verifies with the built-in release key (or `chiave`, a key
// text in the built-in form). False for a key that does not decode to 32 bytes, a signature
// that is not strict Base64 of 64 bytes, or a signature that does not verify.
bool verifica_firma(const Applicazione& app, const Rilascio& rilascio);
bool verifica_firma(const Applicazione& app, const Rilascio& rilascio, std::string_view chiave);
// The signed message: slug "|" versione "|" sha256, each as received.
std::string messaggio_firmato(const Rilascio& rilascio);
// The text without Unicode white space at either end.
std::string_view senza_spazi_unicode(std::string_view testo);
// The text made safe for a file name: every character (a whole UTF-8 sequence; an ill-formed
// one counts as one) other than an ASCII letter, digit or "." becomes one "-".
std::string nome_sicuro(std::string_view testo);
// The installer's file name: slug and versione made safe, joined by "-", then "-setup.exe".
std::string nome_installatore(const Rilascio& rilascio);
// "non riesco ad avviare l'installazione: " followed by the platform's text.
std::string errore_avvio_installazione(std::string_view errore);

// Removes <state folder>/aggiornamenti with everything in it; every error is ignored.
void pulisci_aggiornamenti(piattaforma::Sistema& sistema);

}  // namespace qoz
