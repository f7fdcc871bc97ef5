// The page's look in the 520 x 340 window: the palettes, the layout rules that its behaviour
// relies on, the content security policy, and screenshots kept as artefacts.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { ORA, apriPagina, avviaBanco, cartellaArtefatti, conPagina, stato, statoCollegato } from "./banco.mjs";
import { POLITICA } from "./servitore.mjs";

let banco;
before(async () => {
  banco = await avviaBanco();
});
after(async () => {
  await banco.chiudi();
});

const apriTab = (p, id) => p.page.locator(`nav button[data-tab="${id}"]`).click();
const stile = (p, selettore, proprieta) =>
  p.page.locator(selettore).first().evaluate((n, k) => getComputedStyle(n)[k], proprieta);
const riquadro = (p, selettore) => p.page.locator(selettore).first().boundingBox();

const PROGRAMMI = [
  { nome: "QOZ Foto", nuova: "1.5.0", slug: "qoz-foto", stato: null, versione: "1.4.2" },
  { nome: "QOZ Note", nuova: "2.0", slug: "qoz-note", stato: "in corso", versione: "1.9" },
  { nome: "QOZ Account", nuova: null, slug: "qoz-account", stato: null, versione: "0.3.1" },
];
const PC = [
  { id: "1", nome: "UFFICIO-7", sistema: "Debian GNU/Linux 12", ultimoContatto: new Date(ORA - 100_000).toISOString(), questo: true },
  { id: "2", nome: "Portatile", sistema: "Windows 11", ultimoContatto: new Date(ORA - 7_200_000).toISOString(), questo: false },
];

describe("le due tavolozze", () => {
  const casi = [
    ["light", { fondo: "rgb(255, 255, 255)", testo: "rgb(29, 36, 48)", primario: "rgb(31, 58, 95)", schema: "light" }],
    ["dark", { fondo: "rgb(28, 34, 44)", testo: "rgb(230, 233, 238)", primario: "rgb(79, 143, 217)", schema: "dark" }],
  ];
  for (const [schema, atteso] of casi) {
    test(`schema ${schema}`, async () => {
      await conPagina(banco, { schema, risposte: { stato_app: { ok: statoCollegato({ testoProblema: "x", programmi: [{ ...PROGRAMMI[0], stato: "errore" }] }) } } }, async (p) => {
        assert.equal(await stile(p, "body", "backgroundColor"), atteso.fondo);
        assert.equal(await stile(p, "body", "color"), atteso.testo);
        assert.equal(await stile(p, "header", "backgroundColor"), atteso.primario);
        assert.equal(await stile(p, ":root", "colorScheme"), atteso.schema);
        // The error, dot and warning colours are the same in both.
        assert.equal(await stile(p, "#pallino", "backgroundColor"), "rgb(232, 155, 42)");
        assert.equal(await stile(p, "#avviso", "borderLeftColor"), "rgb(232, 155, 42)");
        assert.equal(await stile(p, "#elenco-programmi small.e", "color"), "rgb(194, 59, 59)");
        await p.mostraStato(statoCollegato());
        assert.equal(await stile(p, "#pallino", "backgroundColor"), "rgb(46, 158, 91)");
      });
    });
  }

  test("segue subito un cambio dello schema del sistema", async () => {
    await conPagina(banco, {}, async (p) => {
      await p.page.emulateMedia({ colorScheme: "dark" });
      assert.equal(await stile(p, "body", "backgroundColor"), "rgb(28, 34, 44)");
      await p.page.emulateMedia({ colorScheme: "light" });
      assert.equal(await stile(p, "body", "backgroundColor"), "rgb(255, 255, 255)");
    });
  });
});

describe("la disposizione", () => {
  test("l'area principale scorre, il corpo mai", async () => {
    const molti = Array.from({ length: 30 }, (_, i) => ({ ...PROGRAMMI[0], nome: "Programma " + i, slug: "p" + i }));
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ programmi: molti }) } } }, async (p) => {
      await apriTab(p, "programmi");
      const misure = await p.page.evaluate(() => {
        const main = document.querySelector("main");
        main.scrollTop = 10_000;
        return {
          documento: document.scrollingElement.scrollHeight,
          finestra: innerHeight,
          mainScorre: main.scrollHeight > main.clientHeight,
          mainScrollTop: main.scrollTop,
          header: document.querySelector("header").getBoundingClientRect().top,
          nav: document.querySelector("nav").getBoundingClientRect().bottom,
          mainBottom: main.getBoundingClientRect().bottom,
        };
      });
      assert.equal(misure.documento, misure.finestra);
      assert.ok(misure.mainScorre && misure.mainScrollTop > 0, JSON.stringify(misure));
      assert.equal(misure.header, 0);
      assert.ok(misure.nav > 0 && misure.mainBottom === 340, JSON.stringify(misure));
    });
  });

  test("un nome lungo non spinge fuori il pulsante della sua riga", async () => {
    const lungo = "QOZ" + "Fotoritocco".repeat(12);
    const programmi = [{ ...PROGRAMMI[0], nome: lungo }, PROGRAMMI[0]];
    const pc = [{ ...PC[1], nome: lungo + " " + lungo }, PC[1]];
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ programmi }) }, elenco_pc: { ok: pc } } }, async (p) => {
      for (const [tab, pulsanti] of [["programmi", "#elenco-programmi button"], ["pc", "#elenco-pc button"]]) {
        await apriTab(p, tab);
        const [lunga, corta] = await p.page.locator(pulsanti).evaluateAll((n) => n.map((b) => b.getBoundingClientRect().toJSON()));
        assert.ok(lunga.right <= 520 - 14, tab + " " + JSON.stringify(lunga));
        assert.equal(lunga.right, corta.right, tab);
        assert.equal(lunga.width, corta.width, tab);
        assert.equal(lunga.height, corta.height, tab);
        const sinistra = await p.page.locator(pulsanti.replace(" button", " .riga > div")).first().boundingBox();
        assert.ok(sinistra.x + sinistra.width <= lunga.x, tab);
        assert.equal(await p.page.evaluate(() => document.querySelector("main").scrollWidth <= document.querySelector("main").clientWidth), true);
      }
    });
  });

  test("il dialogo è largo 340 px e centrato; l'icona è un cerchio di 22 px", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() } } }, async (p) => {
      const icona = await riquadro(p, "header img");
      assert.deepEqual([icona.width, icona.height], [22, 22]);
      assert.equal(await stile(p, "header img", "borderRadius"), "50%");
      assert.equal(await p.page.locator("header img").evaluate((i) => i.complete && i.naturalWidth), 128);
      await apriTab(p, "pc");
      await p.page.locator("#btn-scollega").click();
      const fin = await riquadro(p, ".fin");
      assert.equal(fin.width, 340);
      assert.equal(fin.x, (520 - 340) / 2);
      const velo = await riquadro(p, "#dialogo");
      assert.deepEqual(velo, { x: 0, y: 0, width: 520, height: 340 });
      await p.page.screenshot({ path: path.join(cartellaArtefatti(), "dialogo-chiaro.png") });
      await p.page.locator("#d-no").click();
    });
  });

  test("nascosto vince su ogni altra regola", async () => {
    await conPagina(banco, {}, async (p) => {
      const display = await p.page.evaluate(() => {
        const prova = (el) => {
          el.classList.add("nascosto");
          const d = getComputedStyle(el).display;
          el.classList.remove("nascosto");
          return d;
        };
        return [".tab.attivo", ".velo", ".azioni", ".sp", "header", "nav button"].map((s) => prova(document.querySelector(s)));
      });
      assert.deepEqual(display, Array(6).fill("none"));
    });
  });
});

describe("la politica di sicurezza", () => {
  test("la pagina arriva con la politica della finestra e uno script in linea o esterno non gira", async () => {
    const p = await apriPagina(banco);
    try {
      const risposta = await p.page.goto(banco.servitore.indirizzo + "index.html");
      assert.equal(risposta.headers()["content-security-policy"], POLITICA);
      assert.equal(await p.testo("#versione"), "0.3.1");
      assert.deepEqual(await p.finto("violazioni"), []);
      assert.deepEqual(p.errori, []);
      const esito = await p.page.evaluate(async () => {
        const s = document.createElement("script");
        s.textContent = "window.inLinea = true;";
        document.body.append(s);
        let rete;
        try {
          await fetch("http://127.0.0.2:9/");
          rete = "raggiunta";
        } catch {
          rete = "bloccata";
        }
        return { inLinea: window.inLinea === true, rete };
      });
      assert.deepEqual(esito, { inLinea: false, rete: "bloccata" });
      const violazioni = await p.finto("violazioni");
      assert.ok(violazioni.some((v) => v.startsWith("script-src")), JSON.stringify(violazioni));
      assert.ok(violazioni.some((v) => v.startsWith("connect-src")), JSON.stringify(violazioni));
    } finally {
      await p.page.context().close();
    }
  });
});

describe("fotografie", () => {
  const stati = [
    ["non-collegato", stato({ erroreCollegamento: "server" })],
    ["codice", stato({ codice: "K7M-2QX" })],
    ["collegato", statoCollegato({ programmi: PROGRAMMI })],
    ["attenzione", statoCollegato({ avvisato: true, problema: "server", testoProblema: "Il servizio Corvanta non risponde da giorni: i programmi funzionano, ma non arrivano gli aggiornamenti di sicurezza." })],
  ];
  for (const schema of ["light", "dark"]) {
    test(`stati della pagina, schema ${schema}`, async () => {
      const nome = schema === "light" ? "chiaro" : "scuro";
      await conPagina(banco, { schema, risposte: { elenco_pc: { ok: PC } } }, async (p) => {
        for (const [stato_, s] of stati) {
          await p.mostraStato({ ...s, programmi: PROGRAMMI });
          await p.page.screenshot({ path: path.join(cartellaArtefatti(), `${stato_}-${nome}.png`) });
        }
        await apriTab(p, "programmi");
        await p.page.screenshot({ path: path.join(cartellaArtefatti(), `programmi-${nome}.png`) });
        await apriTab(p, "pc");
        await p.page.screenshot({ path: path.join(cartellaArtefatti(), `pc-${nome}.png`) });
        await apriTab(p, "informazioni");
        await p.page.screenshot({ path: path.join(cartellaArtefatti(), `informazioni-${nome}.png`) });
      });
    });
  }
});
