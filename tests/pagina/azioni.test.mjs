// The page's actions: the tabs, the buttons and check boxes, the change event and the timers.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { avviaBanco, conPagina, stato, statoCollegato } from "./banco.mjs";

let banco;
before(async () => {
  banco = await avviaBanco();
});
after(async () => {
  await banco.chiudi();
});

const apriTab = (p, id) => p.page.locator(`nav button[data-tab="${id}"]`).click();
const attivi = (p) => p.page.locator(".attivo").evaluateAll((n) => n.map((x) => x.dataset.tab || x.id));

test("le schede: una sola attiva; Programmi controlla gli aggiornamenti a ogni clic, PC carica l'elenco", async () => {
  await conPagina(banco, {}, async (p) => {
    await p.azzera();
    await apriTab(p, "programmi");
    await apriTab(p, "programmi");
    assert.deepEqual(await p.nomi(), ["controlla_aggiornamenti", "controlla_aggiornamenti"]);
    assert.deepEqual(await attivi(p), ["programmi", "programmi"]);
    await p.azzera();
    await apriTab(p, "pc");
    await apriTab(p, "pc");
    assert.deepEqual(await p.nomi(), ["elenco_pc", "elenco_pc"]);
    assert.deepEqual(await attivi(p), ["pc", "pc"]);
    await p.azzera();
    await apriTab(p, "informazioni");
    assert.deepEqual(await attivi(p), ["informazioni", "informazioni"]);
    assert.equal(await p.visibile("#info"), true);
    await apriTab(p, "monitor");
    assert.deepEqual(await attivi(p), ["monitor", "monitor"]);
    assert.deepEqual(await p.nomi(), []);
  });
});

test("i pulsanti del monitor chiamano i loro comandi", async () => {
  const casi = [
    ["#btn-riapri", stato({ codice: "K7M" }), "apri_pagina_collegamento"],
    ["#btn-annulla", stato({ codice: "K7M" }), "annulla_collegamento"],
    ["#btn-account", statoCollegato(), "apri_account"],
    ["#btn-riprova", statoCollegato({ testoProblema: "problema" }), "riprova"],
  ];
  await conPagina(banco, {}, async (p) => {
    for (const [pulsante, s, comando] of casi) {
      await p.mostraStato(s);
      await p.azzera();
      await p.page.locator(pulsante).click();
      assert.deepEqual(await p.chiamate(), [{ nome: comando, argomenti: {} }], pulsante);
    }
  });
});

test("collega: una sola rilettura 600 ms dopo la risposta", async () => {
  await conPagina(banco, { risposte: { collega: { sospesa: true } } }, async (p) => {
    await p.azzera();
    await p.page.locator("#btn-collega").click();
    await p.page.clock.runFor(1000);
    assert.deepEqual(await p.nomi(), ["collega"]);
    await p.finto("rilascia", "collega", { ok: null });
    await p.page.clock.runFor(599);
    assert.deepEqual(await p.nomi(), ["collega"]);
    await p.rispondi("stato_app", { ok: stato({ codice: "K7M-2QX" }) });
    await p.page.clock.runFor(1);
    assert.deepEqual(await p.nomi(), ["collega", "stato_app"]);
    assert.equal(await p.testo("#codice"), "K7M-2QX");
    await p.page.clock.runFor(5000);
    assert.deepEqual(await p.nomi(), ["collega", "stato_app"]);
  });
});

test("collega rifiutato: nessuna rilettura", async () => {
  await conPagina(banco, { risposte: { collega: { err: "rotto" } } }, async (p) => {
    await p.azzera();
    await p.page.locator("#btn-collega").click();
    await p.page.clock.runFor(1000);
    assert.deepEqual(await p.nomi(), ["collega"]);
  });
});

test("una rilettura ogni 15 s, anche senza nessun altro evento", async () => {
  await conPagina(banco, {}, async (p) => {
    await p.azzera();
    await p.page.clock.runFor(14_999);
    assert.deepEqual(await p.nomi(), []);
    await p.rispondi("stato_app", { ok: statoCollegato() });
    await p.page.clock.runFor(1);
    assert.deepEqual(await p.nomi(), ["stato_app"]);
    assert.equal(await p.visibile("#collegato"), true);
    await p.page.clock.runFor(30_000);
    assert.deepEqual(await p.nomi(), ["stato_app", "stato_app", "stato_app"]);
  });
});

test("l'evento rilegge lo stato, e l'elenco dei PC solo con la scheda PC aperta", async () => {
  await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() } } }, async (p) => {
    await p.azzera();
    await p.emetti();
    assert.deepEqual(await p.nomi(), ["stato_app"]);
    await apriTab(p, "pc");
    await p.rispondi("elenco_pc", { ok: [{ id: "a", nome: "Nuovo", sistema: "Windows 11", ultimoContatto: null, questo: false }] });
    await p.azzera();
    await p.emetti();
    assert.deepEqual((await p.nomi()).sort(), ["elenco_pc", "stato_app"]);
    assert.equal(await p.page.locator("#elenco-pc .riga").count(), 1);
    await apriTab(p, "informazioni");
    await p.azzera();
    await p.emetti();
    assert.deepEqual(await p.nomi(), ["stato_app"]);
  });
});

test("imposta_avvio rifiutato riporta subito la casella al valore salvato", async () => {
  await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ avvioAutomatico: true }) }, imposta_avvio: { err: "accesso negato" } } }, async (p) => {
    assert.equal(await p.page.locator("#avvio").isChecked(), true);
    await p.azzera();
    await p.page.locator("#avvio").click();
    assert.deepEqual(await p.chiamate(), [
      { nome: "imposta_avvio", argomenti: { attivo: false } },
      { nome: "stato_app", argomenti: {} },
    ]);
    assert.equal(await p.page.locator("#avvio").isChecked(), true);
  });
});

test("imposta_avvio accettato e imposta_aggiorna_auto: il nuovo stato, senza rilettura", async () => {
  await conPagina(banco, { risposte: { stato_app: { ok: stato({ avvioAutomatico: false, aggiornaAuto: true }) } } }, async (p) => {
    assert.equal(await p.page.locator("#avvio").isChecked(), false);
    assert.equal(await p.page.locator("#auto").isChecked(), true);
    await p.azzera();
    await p.page.locator("#avvio").click();
    await p.page.locator("#auto").click();
    await p.page.locator("#auto").click();
    assert.deepEqual(await p.chiamate(), [
      { nome: "imposta_avvio", argomenti: { attivo: true } },
      { nome: "imposta_aggiorna_auto", argomenti: { attivo: false } },
      { nome: "imposta_aggiorna_auto", argomenti: { attivo: true } },
    ]);
    assert.equal(await p.page.locator("#avvio").isChecked(), true);
  });
});

test("i comandi rifiutati non mostrano nulla e non lasciano errori", async () => {
  const rifiuto = { err: "rotto" };
  const risposte = Object.fromEntries(
    ["riprova", "apri_account", "controlla_aggiornamenti", "elenco_pc", "aggiorna", "scollega"].map((n) => [n, rifiuto]));
  const s = statoCollegato({ testoProblema: "x", programmi: [{ nome: "A", nuova: "2", slug: "a", stato: null, versione: "1" }] });
  await conPagina(banco, { risposte: { ...risposte, stato_app: { ok: s } } }, async (p) => {
    await p.page.locator("#btn-riprova").click();
    await p.page.locator("#btn-account").click();
    await apriTab(p, "programmi");
    await p.page.locator("#elenco-programmi button").click();
    await apriTab(p, "pc");
    await p.page.locator("#btn-scollega").click();
    await p.page.locator("#d-si").click();
    assert.equal(await p.visibile("#btn-scollega"), true);
  });
});
