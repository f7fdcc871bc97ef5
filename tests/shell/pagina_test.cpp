// The page inside a real WebKitGTK view: the script bridge, the content security policy sent
// by the shell's scheme, the refused navigations, events from other threads.
#include <httplib.h>

#include <atomic>

#include "banco_shell.h"

namespace qoz::prove {
namespace {

// What the test page does, in order, reporting each outcome through invoke("risultato").
constexpr std::string_view SCRIPT_PAGINA = R"js("use strict";
const qoz = window.__QOZ__;
const r = (nome, valore) => qoz.invoke("risultato", { nome, valore });
const esito = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const caricata = (img) => new Promise((fatto) => {
  if (img.complete) fatto(); else { img.onload = fatto; img.onerror = fatto; }
});
const esterno = "http://127.0.0.1:PORTA";

(async () => {
  let riassegnato = true;
  try { window.__QOZ__ = null; } catch (e) { riassegnato = false; }
  await r("congelato", Object.isFrozen(qoz) && window.__QOZ__ === qoz && !riassegnato);
  await r("eco", await esito(qoz.invoke("eco", { a: [1, "è"] })));
  await r("senza_argomenti", await esito(qoz.invoke("eco")));
  await r("sconosciuto", await esito(qoz.invoke("Eco")));
  await r("argomento", await esito(qoz.invoke("leggi_bool", { attivo: "si" })));
  await r("argomento_ok", await esito(qoz.invoke("leggi_bool", { attivo: false })));
  await r("ritardo", await esito(qoz.invoke("in_ritardo")));
  await r("perso", await esito(qoz.invoke("perso")));
  await r("doppio", await esito(qoz.invoke("doppio")));
  await r("risposto_e_falso", await esito(qoz.invoke("risposto_e_falso")));
  await r("eval", (() => { try { eval("1"); return "eseguito"; } catch (e) { return "bloccato"; } })());
  await r("esterno", typeof window.esternoCaricato);
  await r("stile", getComputedStyle(document.body).marginLeft);
  const dati = document.getElementById("dati");
  await caricata(dati);
  await r("dati", dati.naturalWidth);
  const manca = document.getElementById("manca");
  await caricata(manca);
  await r("manca", manca.naturalWidth);
  await r("fetch_manca", await fetch("manca.txt").then((x) => x.status, () => "errore"));
  await r("fetch_proprio", await fetch("dati.txt").then((x) => x.text(), (e) => "errore " + e));
  await r("fetch_esterno", await fetch(esterno + "/fetch").then(() => "passato", () => "bloccato"));
  const smetti = await qoz.listen("evento-2", () => r("evento2", true)).catch(() => null);
  if (smetti) await smetti();
  const ascolto = await esito(qoz.listen("evento-prova", (e) => r("evento", e)));
  await r("ascolto", ascolto.err === undefined ? "ok" : ascolto.err);
  window.open(esterno + "/finestra");
  await r("fine", true);
  location.href = esterno + "/navigazione";
})();
)js";

// Serves the page from the shell's scheme and runs a real HTTP server as the outside world. Every
// request that gets past the policy is counted there, whatever its path, so blocking is checked
// from the receiving end as well as from the page.
class Pagina : public BancoShell {
 protected:
  void SetUp() override {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& risposta) {
      ++richieste_esterne_;
      // If this ever ran in the page, the script's typeof report would no longer be "undefined".
      risposta.set_content("window.esternoCaricato = true;", "text/javascript");
    });
    // Any free port is taken, so parallel runs don't collide. Binding happens before the thread
    // starts because the page and the script built below need the number.
    porta_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(porta_, 0);
    filo_server_ = std::thread([this] { server_.listen_after_bind(); });

    std::string script(SCRIPT_PAGINA);
    // PORTA is five characters long and occurs once, in the constant esterno, from which the
    // script builds its outside addresses.
    script.replace(script.find("PORTA"), 5, std::to_string(porta_));
    gchar* png64 = g_base64_encode(reinterpret_cast<const guchar*>(png_piccolo().data()),
                                   png_piccolo().size());
    // The page holds things that must fail beside things that must work. The inline script and the
    // onload attribute would each send a report if they ran. manca.png is never added to the
    // files, while app.js, stile.css and dati.txt are.
    file_.aggiungi("/index.html", "text/html",
                   "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                   "<link rel=\"stylesheet\" href=\"stile.css\">"
                   "<script>window.__QOZ__.invoke(\"risultato\", "
                   "{nome: \"inline\", valore: true});</script>"
                   "<script src=\"http://127.0.0.1:" +
                       std::to_string(porta_) +
                       "/esterno.js\"></script></head>"
                       "<body onload=\"window.__QOZ__.invoke('risultato', "
                       "{nome: 'attributo', valore: true})\">"
                       "<img id=\"dati\" src=\"data:image/png;base64," +
                       png64 +
                       "\"><img id=\"manca\" src=\"manca.png\">"
                       "<script src=\"app.js\"></script></body></html>");
    g_free(png64);
    file_.aggiungi("/app.js", "text/javascript", script);
    file_.aggiungi("/stile.css", "text/css", "body { margin-left: 7px; }");
    file_.aggiungi("/dati.txt", "text/plain", "proprio");
  }

  // stop makes listen_after_bind return, and only then can the join finish. The thread uses
  // server_ and the counter, so it has to end before the members are destroyed. It isn't joinable
  // when SetUp stopped at the port check.
  void TearDown() override {
    server_.stop();
    if (filo_server_.joinable()) filo_server_.join();
  }

  httplib::Server server_;
  int porta_ = 0;
  std::thread filo_server_;
  std::atomic<int> richieste_esterne_{0};
};

TEST_F(Pagina, InvokeRisolveERifiuta) {
  costruisci();
  EXPECT_EQ(risultato("congelato"), true);
  EXPECT_EQ(risultato("eco"), json::parse(R"({"ok":{"a":[1,"è"]}})"));
  EXPECT_EQ(risultato("senza_argomenti"), json::parse(R"({"ok":{}})"));
  // Command names are case-sensitive: "Eco" is unknown although "eco" exists.
  EXPECT_EQ(risultato("sconosciuto"), json({{"err", "comando sconosciuto: Eco"}}));
  EXPECT_EQ(risultato("argomento"),
            json({{"err",
                   "argomenti non validi per il comando leggi_bool: la chiave attivo deve "
                   "essere un booleano"}}));
  EXPECT_EQ(risultato("argomento_ok"), json({{"ok", false}}));
  EXPECT_EQ(risultato("perso"), json({{"err", "il comando perso non ha risposto"}}));
  EXPECT_EQ(risultato("doppio"), json({{"ok", 1}}));
  EXPECT_EQ(risultato("risposto_e_falso"), json({{"ok", "già"}}));
}

using PaginaConcorrenza = Pagina;

TEST_F(PaginaConcorrenza, RispostaDaUnAltroThread) {
  costruisci();
  EXPECT_EQ(risultato("ritardo"), json({{"ok", "tardi"}}));
}

TEST_F(PaginaConcorrenza, EventiDaUnAltroThreadAgliAscoltatori) {
  costruisci();
  // The script reports "ascolto" once its listener is in place and the one for evento-2 has been
  // removed. Emitting earlier could send the events before anyone listens, and the test would wait
  // in vain.
  ASSERT_EQ(risultato("ascolto"), "ok");
  std::thread([this] {
    EXPECT_FALSE(shell().su_thread_ui());
    shell().emetti("evento-2");  // its listener was removed
    shell().emetti("evento-prova");
  }).join();
  // An event emitted without a payload still carries the key, with null as its value.
  EXPECT_EQ(risultato("evento"), json::parse(R"({"event":"evento-prova","payload":null})"));
  // Events arrive in order: had the removed listener run, its report would be here already.
  EXPECT_FALSE(riportato("evento2"));
}

TEST_F(Pagina, PoliticaBloccaScriptInlineEdEsterniERichiesteAltrove) {
  costruisci();
  // The script awaits each report before the next step, so "fine" arrives after all the attempts
  // before it. Only then does the absence of the inline and attribute reports mean anything.
  ASSERT_EQ(risultato("fine"), true);
  EXPECT_EQ(risultato("eval"), "bloccato");
  EXPECT_EQ(risultato("esterno"), "undefined");
  EXPECT_EQ(risultato("fetch_esterno"), "bloccato");
  EXPECT_FALSE(riportato("inline"));
  EXPECT_FALSE(riportato("attributo"));
  // The refused navigation and new window leave the page where it is.
  pompa_per(std::chrono::milliseconds(300));
  // One zero covers the external script, the fetch, the new window and the navigation, since they
  // all aim at this server.
  EXPECT_EQ(richieste_esterne_, 0);
  EXPECT_STREQ(webkit_web_view_get_uri(app_->vista("principale")), "qoz://app/index.html");
}

TEST_F(Pagina, FileDellaPaginaImmaginiDatiEPercorsiMancanti) {
  costruisci();
  // The 7px comes from stile.css; the usual default body margin is 8px, so a stylesheet that
  // wasn't applied would be noticed.
  EXPECT_EQ(risultato("stile"), "7px");
  EXPECT_EQ(risultato("dati"), 2);
  // A broken image has a natural width of 0. caricata also resolves on an error, so the missing
  // file doesn't stall the script.
  EXPECT_EQ(risultato("manca"), 0);
  EXPECT_EQ(risultato("fetch_manca"), 404);
  EXPECT_EQ(risultato("fetch_proprio"), "proprio");
}

// Two windows of the shell's own page: only the one with a grant may subscribe.
class PermessiPerFinestra : public BancoShell {
 protected:
  PermessiPerFinestra() {
    // Each window gets its own page and script file, because the policy wouldn't run the code
    // inline. The script reports under the window's label, with either "ok" or the text of the
    // refusal, so both results can be read separately.
    for (const std::string etichetta : {"principale", "altra"}) {
      file_.aggiungi("/" + etichetta + ".html", "text/html",
                     "<script src=\"" + etichetta + ".js\"></script>");
      file_.aggiungi("/" + etichetta + ".js", "text/javascript",
                     "window.__QOZ__.listen(\"evento-prova\", () => {}).then(() => \"ok\", "
                     "(e) => e).then((valore) => window.__QOZ__.invoke(\"risultato\", "
                     "{ nome: \"" +
                         etichetta + "\", valore }));");
    }
    contesto_.finestre[0].pagina_iniziale = "principale.html";
    // A copy of the first window's record, so the two differ only in label and page, and a
    // different outcome can only come from the permissions.
    piattaforma::RecordFinestra altra = contesto_.finestre[0];
    altra.etichetta = "altra";
    altra.pagina_iniziale = "altra.html";
    contesto_.finestre.push_back(altra);
  }
};

TEST_F(PermessiPerFinestra, SoloLaFinestraConcessa) {
  costruisci();
  EXPECT_EQ(risultato("principale"), "ok");
  EXPECT_EQ(risultato("altra"), "comando non permesso: event:listen");
}

TEST_F(PermessiPerFinestra, UnaConcessioneAdAltraNonValeQui) {
  // The grants are swapped before costruisci, so the same two pages must now give the opposite
  // results. This rules out that the first window is favoured for its position.
  contesto_.permessi = {{"altra", {"event:listen"}}};
  costruisci();
  EXPECT_EQ(risultato("principale"), "comando non permesso: event:listen");
  EXPECT_EQ(risultato("altra"), "ok");
}

TEST_F(Pagina, AscoltoRifiutatoSenzaPermesso) {
  // With no grants at all, listening is refused but the page's own commands still answer: the
  // permission concerns event:listen, not invoke as a whole. The script catches the earlier
  // refusal for evento-2, so it still gets as far as reporting "ascolto".
  contesto_.permessi = {};
  costruisci();
  EXPECT_EQ(risultato("ascolto"), "comando non permesso: event:listen");
  EXPECT_EQ(risultato("eco"), json::parse(R"({"ok":{"a":[1,"è"]}})"));
}

}  // namespace
}  // namespace qoz::prove
