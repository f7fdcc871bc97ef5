/*
 * Takes one release from its signed description to a started installer and publishes the progress
 * in the App.stati map under the release's slug. installa_rilascio marks the slug as running, lets
 * esegui do the checks, the download and the start, then removes the entry or replaces it with the
 * error text; it emits the update event after each change. In esegui the order matters: signature
 * and address are tested before any folder or network use, and the digest before the bytes reach
 * the disk.
 */
#include "agente/installazione.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

#include "agente/applicazione.h"
#include "agente/archivio.h"
#include "agente/base64.h"
#include "agente/servizio.h"
#include "agente/unicode.h"

namespace qoz {
namespace {

using piattaforma::ImpostazioniHttp;
using piattaforma::RichiestaHttp;

// The lock handle lives until the function returns, so it is gone before the caller emits the
// event.
void imposta_stato(const Applicazione& app, const std::string& slug, std::string testo) {
  auto stati = app.app().stati.blocca();
  (*stati)[slug] = std::move(testo);
}

ImpostazioniHttp impostazioni_scaricamento() {
  ImpostazioniHttp i;
  i.limite_connessione = LIMITE_CONNESSIONE_SCARICAMENTO;
  i.limite_testa = LIMITE_ATTESA_SCARICAMENTO;
  i.limite_lettura = LIMITE_ATTESA_SCARICAMENTO;
  // A download that keeps receiving may last longer than any single wait.
  i.limite_corpo = std::chrono::milliseconds{0};
  i.user_agent = std::nullopt;
  i.max_redirezioni = 10;
  return i;
}

// Steps after the status is set: each failure gives the product's status text. The body is
// held once: hashed and written in place, and freed before the caller's wait.
std::expected<void, Errore> esegui(const Applicazione& app, const Rilascio& r,
                                   const OpzioniInstallazione& opzioni) {
  piattaforma::Sistema& sistema = app.sistema();
  // The signature covers slug, version and digest but not the address, which is why the address
  // has its own test below.
  if (!verifica_firma(app, r, opzioni.chiave)) {
    return std::unexpected(std::string(TESTO_FIRMA_NON_VALIDA));
  }
  // Byte for byte, no decoding on either side: "/%72ilasci/" or a host in other case is not
  // the release area.
  const std::string prefisso = indirizzo_base(sistema) + "/rilasci/";
  if (!r.indirizzo.starts_with(prefisso)) {
    return std::unexpected(std::string(TESTO_INDIRIZZO_NON_ATTENDIBILE));
  }
  const std::filesystem::path cartella =
      cartella_stato(sistema) / std::string(CARTELLA_AGGIORNAMENTI);
  if (auto creata = sistema.crea_cartelle(cartella); !creata) {
    return std::unexpected(std::move(creata.error()));
  }
  const std::filesystem::path file = cartella / nome_installatore(r);

  auto client = app.porte().http->crea(impostazioni_scaricamento());
  if (!client) return std::unexpected(std::move(client.error()));
  if (!*client) return std::unexpected(std::string("client http"));
  const auto risposta = (*client)->invia(RichiestaHttp{"GET", r.indirizzo, {}, std::nullopt});
  if (!risposta_riuscita(risposta.get())) {
    return std::unexpected(std::string(TESTO_SCARICAMENTO_NON_RIUSCITO));
  }
  // A body beyond the limit arrives cut short without an error; the digest then differs and the
  // run ends with TESTO_FILE_DIVERSO.
  const auto corpo = risposta->leggi_corpo(opzioni.limite_scaricamento);
  if (!corpo) return std::unexpected(std::string(TESTO_SCARICAMENTO_INTERROTTO));
  // Compared as text, so r.sha256 has to use the same letter case as sha256_esadecimale. The same
  // characters are part of the signed message.
  if (app.porte().crittografia->sha256_esadecimale(*corpo) != r.sha256) {
    return std::unexpected(std::string(TESTO_FILE_DIVERSO));
  }
  if (auto scritto = sistema.scrivi_file(file, *corpo); !scritto) {
    return std::unexpected(std::move(scritto.error()));
  }

  // With this variable set, everything up to the saved file has still run; only the start is
  // replaced by a file holding the version. The caller treats it as a success, wait included.
  if (sistema.variabile("QOZ_SENZA_INSTALLAZIONE")) {
    auto scritto =
        sistema.scrivi_file(cartella_stato(sistema) / std::string(FILE_INSTALLATO), r.versione);
    if (!scritto) return std::unexpected(std::move(scritto.error()));
    return {};
  }
  if (auto avviato = sistema.avvia_installatore(file, argomenti_installazione()); !avviato) {
    return std::unexpected(errore_avvio_installazione(avviato.error()));
  }
  return {};
}

}  // namespace

std::vector<std::string> argomenti_installazione() {
  return {"/S", "/UPDATE", "/R", "/ARGS", std::string(ARGOMENTO_NASCOSTO)};
}

void installa_rilascio(const Applicazione& app, const Rilascio& rilascio) {
  installa_rilascio(app, rilascio, OpzioniInstallazione{});
}

void installa_rilascio(const Applicazione& app, const Rilascio& rilascio,
                       const OpzioniInstallazione& opzioni) {
  // The map is changed before each event, so a listener that reads it on the event finds the new
  // state.
  imposta_stato(app, rilascio.slug, std::string(STATO_IN_CORSO));
  app.shell().emetti(EVENTO_AGGIORNATO);
  if (auto esito = esegui(app, rilascio, opzioni); esito) {
    app.orologio().dormi(ATTESA_FINE_AGGIORNAMENTO);
    // On success the entry goes away; a failure text is left in the map, and the next run for the
    // same slug overwrites it.
    app.app().stati.blocca()->erase(rilascio.slug);
  } else {
    imposta_stato(app, rilascio.slug, std::move(esito.error()));
  }
  app.shell().emetti(EVENTO_AGGIORNATO);
}

bool verifica_firma(const Applicazione& app, const Rilascio& rilascio) {
  return verifica_firma(app, rilascio, chiave_rilasci());
}

bool verifica_firma(const Applicazione& app, const Rilascio& rilascio, std::string_view chiave) {
  // White space is stripped from the key only; the signature must decode as it stands. The sizes
  // are those of Ed25519, 32 bytes of public key and 64 of signature, tested before the verifier
  // sees them.
  const auto pubblica = decodifica_base64(senza_spazi_unicode(chiave));
  if (!pubblica || pubblica->size() != 32) return false;
  const auto firma = decodifica_base64(rilascio.firma);
  if (!firma || firma->size() != 64) return false;
  return app.porte().crittografia->verifica_ed25519(*pubblica, *firma, messaggio_firmato(rilascio));
}

std::string messaggio_firmato(const Rilascio& r) {
  std::string m;
  // The 2 is for the separators: "app", "1.2" and "ab" give "app|1.2|ab", 10 bytes.
  m.reserve(r.slug.size() + r.versione.size() + r.sha256.size() + 2);
  m += r.slug;
  m += '|';
  m += r.versione;
  m += '|';
  m += r.sha256;
  return m;
}

std::string_view senza_spazi_unicode(std::string_view testo) { return unicode::senza_spazi(testo); }

std::string nome_sicuro(std::string_view testo) {
  std::string sicuro;
  sicuro.reserve(testo.size());
  // successivo moves i past the character it returns, hence no step in the loop header. "é1" is
  // three bytes and gives "-1".
  for (std::size_t i = 0; i < testo.size();) {
    const char32_t c = unicode::successivo(testo, i);
    const bool tenuto =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    sicuro += tenuto ? static_cast<char>(c) : '-';
  }
  return sicuro;
}

// For slug "my app" and version "1.0+b" the name is "my-app-1.0-b-setup.exe".
std::string nome_installatore(const Rilascio& r) {
  return nome_sicuro(r.slug) + "-" + nome_sicuro(r.versione) + "-setup.exe";
}

std::string errore_avvio_installazione(std::string_view errore) {
  return "non riesco ad avviare l'installazione: " + std::string(errore);
}

// installato.txt lies in the state folder itself, so it survives this.
void pulisci_aggiornamenti(piattaforma::Sistema& sistema) {
  // A missing folder, a file in use or a denied access: the rest goes at the next start.
  (void)sistema.rimuovi_albero(cartella_stato(sistema) / std::string(CARTELLA_AGGIORNAMENTI));
}

}  // namespace qoz
