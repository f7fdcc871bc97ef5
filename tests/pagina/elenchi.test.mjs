// The two lists built as HTML (programs and the account's PCs) and the dialog inside the page.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ORA, avviaBanco, conPagina, stato, statoCollegato } from "./banco.mjs";

let banco;
before(async () => {
  banco = await avviaBanco();
});
after(async () => {
  await banco.chiudi();
});

const apriTab = (p, id) => p.page.locator(`nav button[data-tab="${id}"]`).click();

const righe = (p, elenco) =>
  p.page.locator(`${elenco} .riga`).evaluateAll((nodi) =>
    nodi.map((riga) => ({
      sinistra: Array.from(riga.firstElementChild.children).map((n) => ({ testo: n.textContent, classe: n.className })),
      destra: riga.children[1]
        ? { tag: riga.children[1].tagName, testo: riga.children[1].textContent, classe: riga.children[1].className, disabilitato: riga.children[1].disabled === true, dati: { ...riga.children[1].dataset } }
        : null,
    })));

describe("l'elenco dei programmi", () => {
  const programmi = [
    { nome: "QOZ Foto", nuova: "1.5.0", slug: "qoz-foto", stato: "in corso", versione: "1.4.2" },
    { nome: "QOZ Note", nuova: "2.0", slug: "qoz-note", stato: "firma non valida", versione: "1.9" },
    { nome: "QOZ Account", nuova: null, slug: "qoz-account", stato: null, versione: "0.3.1" },
    { nome: "QOZ Mappe", nuova: null, slug: "qoz-mappe", stato: "download non riuscito", versione: "3.0" },
    { nome: '<b onclick="x()">QOZ & "Co" \'</b>', nuova: "9", slug: 'a"b<c', stato: null, versione: "<i>1</i>" },
  ];

  test("le tre forme di riga, l'errore in stile di errore e i valori come testo", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ programmi }) } } }, async (p) => {
      await apriTab(p, "programmi");
      assert.deepEqual(await righe(p, "#elenco-programmi"), [
        {
          sinistra: [{ testo: "QOZ Foto", classe: "" }, { testo: "versione 1.4.2 · disponibile la 1.5.0", classe: "" }],
          destra: { tag: "BUTTON", testo: "Aggiorno…", classe: "pic", disabilitato: true, dati: { agg: "qoz-foto" } },
        },
        {
          sinistra: [
            { testo: "QOZ Note", classe: "" },
            { testo: "versione 1.9 · disponibile la 2.0", classe: "" },
            { testo: "firma non valida", classe: "e" },
          ],
          destra: { tag: "BUTTON", testo: "Aggiorna", classe: "pic", disabilitato: false, dati: { agg: "qoz-note" } },
        },
        {
          sinistra: [{ testo: "QOZ Account", classe: "" }, { testo: "versione 0.3.1", classe: "" }],
          destra: { tag: "SPAN", testo: "Aggiornato", classe: "m", disabilitato: false, dati: {} },
        },
        {
          sinistra: [{ testo: "QOZ Mappe", classe: "" }, { testo: "versione 3.0", classe: "" }, { testo: "download non riuscito", classe: "e" }],
          destra: { tag: "SPAN", testo: "Aggiornato", classe: "m", disabilitato: false, dati: {} },
        },
        {
          sinistra: [{ testo: '<b onclick="x()">QOZ & "Co" \'</b>', classe: "" }, { testo: "versione <i>1</i> · disponibile la 9", classe: "" }],
          destra: { tag: "BUTTON", testo: "Aggiorna", classe: "pic", disabilitato: false, dati: { agg: 'a"b<c' } },
        },
      ]);
      assert.equal(await p.page.locator("#elenco-programmi b, #elenco-programmi i").count(), 0);
      // The error line keeps the error colour inside the row.
      const colori = await p.page.locator("#elenco-programmi small").evaluateAll((n) => n.map((x) => getComputedStyle(x).color));
      assert.equal(colori[2], "rgb(194, 59, 59)");
      assert.notEqual(colori[1], colori[2]);
    });
  });

  test("un clic su Aggiorna chiama aggiorna con lo slug del pulsante; il pulsante disabilitato no", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ programmi }) } } }, async (p) => {
      await apriTab(p, "programmi");
      await p.azzera();
      await p.page.locator('#elenco-programmi button[data-agg="qoz-note"]').click();
      await p.page.locator("#elenco-programmi button[data-agg]").nth(2).click();
      await p.page.locator('#elenco-programmi button[data-agg="qoz-foto"]').click({ force: true });
      assert.deepEqual(await p.chiamate(), [
        { nome: "aggiorna", argomenti: { slug: "qoz-note" } },
        { nome: "aggiorna", argomenti: { slug: 'a"b<c' } },
      ]);
      // Rebuilt by each refresh, with fresh actions.
      await p.mostraStato(statoCollegato({ programmi: programmi.slice(1, 2) }));
      await p.azzera();
      await p.page.locator("#elenco-programmi button[data-agg]").click();
      assert.deepEqual(await p.chiamate(), [{ nome: "aggiorna", argomenti: { slug: "qoz-note" } }]);
    });
  });

  test("nessun programma installato", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ programmi: [] }) } } }, async (p) => {
      await apriTab(p, "programmi");
      assert.equal(await p.testo("#elenco-programmi"), "Nessun programma Corvanta trovato.");
      assert.equal(await p.classi("#elenco-programmi > p"), "m");
    });
  });
});

describe("l'elenco dei PC e lo scollegamento", () => {
  const pc = [
    { id: "pc-1", nome: "UFFICIO-7", sistema: "Debian GNU/Linux 12", ultimoContatto: new Date(ORA - 100_000).toISOString(), questo: true },
    { id: 'pc"2', nome: "<i>Portatile</i> & co", sistema: null, ultimoContatto: null, questo: false },
    { id: "pc-3", nome: "Casa", sistema: "Windows 11", ultimoContatto: "ieri, forse", questo: false },
  ];

  test("le righe, il proprio PC senza pulsante, i valori come testo", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() }, elenco_pc: { ok: pc } } }, async (p) => {
      await p.azzera();
      await apriTab(p, "pc");
      assert.deepEqual(await p.nomi(), ["elenco_pc"]);
      assert.deepEqual(await righe(p, "#elenco-pc"), [
        { sinistra: [{ testo: "UFFICIO-7 (questo PC)", classe: "" }, { testo: "Debian GNU/Linux 12 · 2 minuti fa", classe: "" }], destra: null },
        {
          sinistra: [{ testo: "<i>Portatile</i> & co", classe: "" }, { testo: " · mai", classe: "" }],
          destra: { tag: "BUTTON", testo: "Scollega", classe: "se", disabilitato: false, dati: { pc: 'pc"2', nome: "<i>Portatile</i> & co" } },
        },
        {
          sinistra: [{ testo: "Casa", classe: "" }, { testo: "Windows 11 · ieri, forse", classe: "" }],
          destra: { tag: "BUTTON", testo: "Scollega", classe: "se", disabilitato: false, dati: { pc: "pc-3", nome: "Casa" } },
        },
      ]);
      assert.equal(await p.page.locator("#elenco-pc i").count(), 0);
      assert.equal(await p.visibile("#btn-scollega"), true);
      // An empty answer empties the list, with no text.
      await p.rispondi("elenco_pc", { ok: [] });
      await apriTab(p, "pc");
      assert.equal(await p.page.locator("#elenco-pc").innerHTML(), "");
    });
  });

  test("non collegato: nessun pulsante per scollegare questo PC", async () => {
    await conPagina(banco, {}, async (p) => {
      await apriTab(p, "pc");
      assert.equal(await p.visibile("#btn-scollega"), false);
      assert.equal(await p.visibile("#macchina"), true);
    });
  });

  test("scollegare un altro PC: il dialogo con il suo nome; Annulla non manda nulla", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() }, elenco_pc: { ok: pc } } }, async (p) => {
      await apriTab(p, "pc");
      await p.azzera();
      await p.page.locator('#elenco-pc button[data-pc="pc\\"2"]').click();
      assert.equal(await p.visibile("#dialogo"), true);
      assert.equal(await p.testo("#d-titolo"), "Scollegare il PC?");
      assert.equal(await p.testo("#d-testo"), "<i>Portatile</i> & co non riceverà più aggiornamenti e avvisi.");
      assert.equal(await p.testo("#d-si"), "Scollega");
      assert.equal(await p.testo("#d-no"), "Annulla");
      await p.page.locator("#d-no").click();
      assert.equal(await p.visibile("#dialogo"), false);
      assert.deepEqual(await p.chiamate(), []);
    });
  });

  test("scollegare un altro PC confermato: attende la risposta, qualunque sia, poi ricarica l'elenco", async () => {
    for (const risposta of [{ ok: true }, { ok: false }, { err: "rotto" }]) {
      await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() }, elenco_pc: { ok: pc }, scollega_altro_pc: { sospesa: true } } }, async (p) => {
        await apriTab(p, "pc");
        await p.azzera();
        await p.page.locator('#elenco-pc button[data-pc="pc-3"]').click();
        await p.page.locator("#d-si").click();
        assert.equal(await p.visibile("#dialogo"), false);
        assert.deepEqual(await p.chiamate(), [{ nome: "scollega_altro_pc", argomenti: { id: "pc-3" } }]);
        await p.rispondi("elenco_pc", { ok: pc.slice(0, 2) });
        assert.equal(await p.finto("rilascia", "scollega_altro_pc", risposta), true);
        assert.deepEqual(await p.nomi(), ["scollega_altro_pc", "elenco_pc"], JSON.stringify(risposta));
        assert.equal(await p.page.locator("#elenco-pc .riga").count(), 2);
      });
    }
  });

  test("scollegare questo PC: il dialogo, Annulla non manda nulla, Scollega chiama scollega", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() } } }, async (p) => {
      await apriTab(p, "pc");
      await p.azzera();
      await p.page.locator("#btn-scollega").click();
      assert.equal(await p.testo("#d-titolo"), "Scollegare questo PC?");
      assert.equal(await p.testo("#d-testo"), "Non riceverà più aggiornamenti e avvisi finché non lo ricolleghi.");
      assert.equal(await p.testo("#d-si"), "Scollega");
      await p.page.locator("#d-no").click();
      assert.deepEqual(await p.chiamate(), []);
      await p.page.locator("#btn-scollega").click();
      await p.page.locator("#d-si").click();
      assert.equal(await p.visibile("#dialogo"), false);
      assert.deepEqual(await p.chiamate(), [{ nome: "scollega", argomenti: {} }]);
      // A second use starts clean: the earlier confirmation does not fire again.
      await p.azzera();
      await p.page.locator("#btn-scollega").click();
      await p.page.locator("#d-no").click();
      assert.deepEqual(await p.chiamate(), []);
    });
  });

  test("il dialogo si chiude solo con i suoi due pulsanti e nulla dietro di esso è raggiungibile", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() } } }, async (p) => {
      await apriTab(p, "pc");
      await p.page.locator("#btn-scollega").click();
      const fuoco = () => p.page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
      assert.equal(await fuoco(), "d-no");
      await p.azzera();
      await p.page.keyboard.press("Escape");
      await p.page.mouse.click(10, 10);
      // A click where the unlink button lies lands on the layer.
      await p.page.locator("#btn-scollega").click({ force: true });
      assert.equal(await p.visibile("#dialogo"), true);
      assert.deepEqual(await p.chiamate(), []);
      // The keyboard stays inside the dialog.
      for (let i = 0; i < 8; i++) {
        await p.page.keyboard.press("Tab");
        assert.ok(["d-no", "d-si", "BODY"].includes(await fuoco()), await fuoco());
      }
      await p.page.locator("#d-no").click();
      assert.equal(await p.visibile("#dialogo"), false);
      assert.deepEqual(await p.chiamate(), []);
      assert.equal(await p.page.evaluate(() => document.querySelector("main").inert), false);
      assert.equal(await fuoco(), "btn-scollega");
    });
  });
});
