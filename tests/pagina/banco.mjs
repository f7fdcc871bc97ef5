// The bench of the page tests: Debian's Chromium driven by playwright-core, the page served by
// servitore.mjs, the shell's object replaced by ponte_finto.mjs and the clock held still.
// By hand: cd tests/pagina && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci && node --test
// (QOZ_CHROMIUM names another browser binary, QOZ_ARTEFATTI the folder of the screenshots).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { ponteFinto } from "./ponte_finto.mjs";
import { avviaServitore } from "./servitore.mjs";

// 2025-03-06 13:07 UTC, 14:07 in Rome: the clock stays here unless a test moves it.
export const ORA = Date.UTC(2025, 2, 6, 13, 7, 0);

export const ARTEFATTI =
  process.env.QOZ_ARTEFATTI || path.join(path.dirname(fileURLToPath(import.meta.url)), "artefatti");

export const TESTO_INFO = "QOZ Account 0.3.1\nL'account unico per i programmi di Corvanta.";

export const MACCHINA = { nome: "UFFICIO-7", processore: "Intel Core i5-8250U", ramGb: 16, sistema: "Debian GNU/Linux 12" };

export function stato(modifiche = {}) {
  return {
    aggiornaAuto: true,
    avvioAutomatico: true,
    avvisato: false,
    codice: null,
    collegato: false,
    email: null,
    erroreCollegamento: null,
    macchina: MACCHINA,
    problema: null,
    programmi: [],
    testoProblema: null,
    ultimoContattoMs: null,
    versione: "0.3.1",
    ...modifiche,
  };
}

export function statoCollegato(modifiche = {}) {
  return stato({ collegato: true, email: "utente@example.com", ultimoContattoMs: ORA - 100_000, ...modifiche });
}

export async function avviaBanco() {
  const servitore = await avviaServitore();
  const browser = await chromium.launch({ executablePath: process.env.QOZ_CHROMIUM || "/usr/bin/chromium" });
  return {
    servitore,
    browser,
    chiudi: async () => {
      await browser.close();
      await servitore.chiudi();
    },
  };
}

// Opens the page with the given answers of the commands (see ponte_finto.mjs) and gives the
// page with a few helpers. `chiudi` fails the test on any console error, page error, policy
// violation or call that the agent would refuse.
export async function apriPagina(banco, { risposte = {}, schema = "light" } = {}) {
  const contesto = await banco.browser.newContext({
    viewport: { width: 520, height: 340 },
    colorScheme: schema,
    locale: "it-IT",
    timezoneId: "Europe/Rome",
  });
  const page = await contesto.newPage();
  const errori = [];
  page.on("console", (m) => {
    // The browser's own request for a site icon is not the page's: the shell serves none.
    if (new URL(m.location().url || "about:blank").pathname === "/favicon.ico") return;
    if (m.type() === "error" || m.type() === "warning") errori.push(m.type() + ": " + m.text());
  });
  page.on("pageerror", (e) => errori.push("pageerror: " + e.message));
  await page.clock.install({ time: ORA - 1000 });
  await page.clock.pauseAt(ORA);
  await page.addInitScript(ponteFinto, { info: { ok: TESTO_INFO }, stato_app: { ok: stato() }, elenco_pc: { ok: [] }, ...risposte });
  await page.goto(banco.servitore.indirizzo + "index.html");

  const finto = (metodo, ...argomenti) =>
    page.evaluate(([m, a]) => window.__finto__[m](...a), [metodo, argomenti]);
  const pagina = {
    page,
    finto,
    chiamate: () => finto("chiamate"),
    nomi: () => finto("nomi"),
    azzera: () => finto("azzera"),
    rispondi: (nome, risposta) => finto("risposta", nome, risposta),
    emetti: () => finto("emetti", "qoz-aggiornato"),
    // A new status object, shown through the change event as the agent would announce it.
    mostraStato: async (s) => {
      await finto("risposta", "stato_app", { ok: s });
      await finto("emetti", "qoz-aggiornato");
    },
    testo: (selettore) => page.locator(selettore).textContent(),
    visibile: (selettore) => page.locator(selettore).isVisible(),
    classi: (selettore) => page.locator(selettore).getAttribute("class"),
    errori,
    chiudi: async () => {
      try {
        assert.deepEqual(await finto("anomalie"), [], "chiamate che l'agente rifiuterebbe");
        assert.deepEqual(await finto("violazioni"), [], "violazioni della politica di sicurezza");
        assert.deepEqual(errori, [], "errori nella console");
      } finally {
        await contesto.close();
      }
    },
  };
  return pagina;
}

// Runs a test body on a fresh page and checks the page's health afterwards.
export async function conPagina(banco, opzioni, corpo) {
  const p = await apriPagina(banco, opzioni);
  try {
    await corpo(p);
  } catch (errore) {
    await p.page.context().close();
    throw errore;
  }
  await p.chiudi();
}

export function cartellaArtefatti() {
  mkdirSync(ARTEFATTI, { recursive: true });
  return ARTEFATTI;
}
