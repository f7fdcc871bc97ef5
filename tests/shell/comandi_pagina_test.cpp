// The agent's commands called by a page inside a real WebKitGTK view: every answer, the shell's
// rejections, and the change event reaching a listener.
#include <gmock/gmock.h>

#include <optional>

#include "agente/applicazione.h"
#include "agente/comandi.h"
#include "agente/stato_app.h"
#include "avvio_automatico_finto.h"
#include "banco_shell.h"
#include "orologio_finto.h"
#include "sistema_finto.h"
#include "thread_finto.h"

namespace qoz::prove {
namespace {

// Each call in turn, its outcome kept under its label; then the first change event.
constexpr std::string_view SCRIPT_COMANDI = R"js("use strict";
const qoz = window.__QOZ__;
const esito = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const chiamate = [
  ["info", "info", {}],
  ["stato_app", "stato_app", { ignorato: 1 }],
  ["collega", "collega", {}],
  ["apri_pagina_collegamento", "apri_pagina_collegamento", {}],
  ["annulla_collegamento", "annulla_collegamento", {}],
  ["apri_account", "apri_account", {}],
  ["riprova", "riprova", {}],
  ["controlla_aggiornamenti", "controlla_aggiornamenti", {}],
  ["elenco_pc", "elenco_pc", {}],
  ["scollega_altro_pc", "scollega_altro_pc", { id: "pc-2" }],
  ["scollega_altro_pc senza id", "scollega_altro_pc", {}],
  ["imposta_avvio", "imposta_avvio", { attivo: true }],
  ["imposta_avvio rifiutato", "imposta_avvio", { attivo: false }],
  ["imposta_avvio stringa", "imposta_avvio", { attivo: "true" }],
  ["imposta_aggiorna_auto", "imposta_aggiorna_auto", { attivo: false }],
  ["aggiorna", "aggiorna", { slug: "abc" }],
  ["scollega", "scollega", {}],
  ["Info", "Info", {}],
  ["stato_app spazio", "stato_app ", {}],
];
(async () => {
  let arrivato;
  const evento = new Promise((fatto) => { arrivato = fatto; });
  const ascolto = await esito(qoz.listen("qoz-aggiornato", (e) => arrivato(e)));
  await qoz.invoke("risultato", { nome: "ascolto", valore: ascolto.err === undefined ? "ok" : ascolto });
  const risposte = {};
  for (const [etichetta, nome, argomenti] of chiamate) {
    risposte[etichetta] = await esito(qoz.invoke(nome, argomenti));
  }
  await qoz.invoke("risultato", { nome: "risposte", valore: risposte });
  await qoz.invoke("risultato", { nome: "evento", valore: await evento });
})();
)js";

// Network ports that reach nothing: no command may depend on them here.
class HttpAssente final : public piattaforma::FabbricaHttp {
 public:
  std::expected<std::unique_ptr<piattaforma::ClienteHttp>, piattaforma::Errore> crea(
      const piattaforma::ImpostazioniHttp&) override {
    return std::unexpected(piattaforma::Errore("client http"));
  }
};
class ReteAssente final : public piattaforma::Rete {
 public:
  piattaforma::EsitoSonda sonda(std::string_view, std::uint16_t, piattaforma::Durata) override {
    return piattaforma::EsitoSonda::non_risolto;
  }
};

// Puts the agent's real dispatcher behind the page, over fake system, clock, threads and
// autostart. Only "risultato" stays with the base fixture, which collects the outcomes.
class ComandiPagina : public BancoShell {
 protected:
  void SetUp() override {
    sistema_.dati_locali = cartella_.percorso();
    sistema_.imposta_variabile("QOZ_URL", "http://127.0.0.1:9");
    // Enabling works and disabling fails with this text, so the page sees both outcomes of
    // "imposta_avvio".
    avvio_.imposta_guasti(std::nullopt, "Permesso negato (os error 13)");
    // A linking run is under way already, so "collega" starts none.
    agente_.app().collegamento_in_corso = true;
    *agente_.app().collegamento.blocca() =
        CollegamentoInAttesa{"C-1", "http://127.0.0.1:9/collega/k"};
    impostazioni_.gestore_comandi = [this](piattaforma::Shell& s, piattaforma::ChiamataComando c) {
      if (c.nome == "risultato") return gestisci(c);
      // The shell exists only after costruisci(), later than this setup, so the agent is bound to
      // it when a command arrives, before the command can use it.
      agente_.lega_shell(s);
      return invoca_gestore(agente_, std::move(c));
    };
    // The script is a file of its own because the policy's script-src 'self' blocks inline
    // scripts.
    file_.aggiungi("/index.html", "text/html",
                   "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                   "<body><script src=\"app.js\"></script></body></html>");
    file_.aggiungi("/app.js", "text/javascript", SCRIPT_COMANDI);
  }

  // Workers may hand work to the UI thread: the loop keeps running while they end.
  void TearDown() override {
    EXPECT_TRUE(pompa_fino([this] { return thread_.in_corso() == 0; }));
  }

  finti::CartellaTemporanea cartella_;
  finti::SistemaFinto sistema_;
  finti::OrologioFinto orologio_;
  HttpAssente http_;
  ReteAssente rete_;
  finti::ThreadFinto thread_;
  finti::AvvioAutomaticoFinto avvio_;
  // Declared last because it receives the addresses of the doubles above: they are built before it
  // and destroyed after it.
  Applicazione agente_ =
      Applicazione::crea({&sistema_, &orologio_, &http_, &rete_, nullptr, &thread_}, avvio_, false);
};

// The page does the calling and reports three times: "ascolto", "risposte", "evento". The C++ side
// only waits for each report and compares it.
TEST_F(ComandiPagina, OgniComandoDallaPagina) {
  // Taken before the page runs, to compare with the answer of the script's second call, which
  // comes before the commands that act on the state.
  const json stato_iniziale = stato_app(agente_);
  costruisci();
  // The script starts listening before its first call, so a change event raised by one of the
  // calls cannot be missed. A failed listen would report its error object instead of "ok".
  ASSERT_EQ(risultato("ascolto"), "ok");
  // Sent only once every call has been answered. A single call left hanging means no report at
  // all, so this becomes null after the 15 s bound and the next check stops the test.
  const json r = risultato("risposte");
  ASSERT_TRUE(r.is_object()) << r;
  const json nullo = {{"ok", nullptr}};
  EXPECT_EQ(r["info"], json({{"ok", testo_info()}}));
  // The check above compares with the function itself; this one pins the literal text, so a change
  // to testo_info() shows up here.
  EXPECT_EQ(r["info"]["ok"], "QOZ Account 0.3.1\nL'account unico per i programmi di Corvanta.");
  EXPECT_EQ(r["stato_app"], json({{"ok", stato_iniziale}}));
  EXPECT_EQ(r["stato_app"]["ok"]["codice"], "C-1");
  for (const char* nome : {"collega", "apri_pagina_collegamento", "annulla_collegamento",
                           "apri_account", "riprova", "controlla_aggiornamenti", "imposta_avvio",
                           "imposta_aggiorna_auto", "aggiorna", "scollega"}) {
    EXPECT_EQ(r[nome], nullo) << nome;
  }
  EXPECT_EQ(r["elenco_pc"], json({{"ok", json::array()}}));
  // With no other PC to unlink the command still resolves, with false; only a malformed call, as
  // in the next check, is rejected.
  EXPECT_EQ(r["scollega_altro_pc"], json({{"ok", false}}));
  EXPECT_EQ(r["scollega_altro_pc senza id"],
            json({{"err",
                   "argomenti non validi per il comando scollega_altro_pc: la chiave id deve "
                   "essere una stringa"}}));
  // The error set in SetUp reaches the page word for word.
  EXPECT_EQ(r["imposta_avvio rifiutato"], json({{"err", "Permesso negato (os error 13)"}}));
  // The string "true" is not converted to a boolean.
  EXPECT_EQ(r["imposta_avvio stringa"],
            json({{"err",
                   "argomenti non validi per il comando imposta_avvio: la chiave attivo deve "
                   "essere un booleano"}}));
  // Command names match exactly: a capital letter or a trailing blank makes them unknown, and the
  // message repeats the name as sent.
  EXPECT_EQ(r["Info"], json({{"err", "comando sconosciuto: Info"}}));
  EXPECT_EQ(r["stato_app spazio"], json({{"err", "comando sconosciuto: stato_app "}}));
  // One entry per row of the script's table. Labels must differ, since a repeated one would
  // overwrite an earlier outcome and leave 18.
  EXPECT_EQ(r.size(), 19u);

  EXPECT_EQ(risultato("evento"), json::parse(R"({"event":"qoz-aggiornato","payload":null})"));
  // Exactly two addresses, in this order: the confirmation page stored in SetUp, then the QOZ_URL
  // base with a closing slash.
  EXPECT_THAT(sistema_.indirizzi_aperti(),
              ::testing::ElementsAre("http://127.0.0.1:9/collega/k", "http://127.0.0.1:9/"));
  // Three "imposta_avvio" calls give one enabling and one disabling: the refused disabling counts
  // as an attempt, while the call with a string never gets as far as the autostart double.
  EXPECT_EQ(avvio_.abilitazioni(), 1);
  EXPECT_EQ(avvio_.disabilitazioni(), 1);
}

}  // namespace
}  // namespace qoz::prove
