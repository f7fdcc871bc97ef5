// The monitor tab and the header from the status object: the start, the link states, the
// relative times and the machine line.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { MACCHINA, ORA, TESTO_INFO, avviaBanco, conPagina, stato, statoCollegato } from "./banco.mjs";

let banco;
before(async () => {
  banco = await avviaBanco();
});
after(async () => {
  await banco.chiudi();
});

const TESTO_SERVER =
  "Il servizio Corvanta non risponde da giorni: i programmi funzionano, ma non arrivano gli aggiornamenti di sicurezza.";

test("all'avvio si iscrive all'evento, chiede info e lo stato, e riempie intestazione e informazioni", async () => {
  await conPagina(banco, {}, async (p) => {
    assert.deepEqual(await p.chiamate(), [
      { nome: "listen", argomenti: { event: "qoz-aggiornato" } },
      { nome: "info", argomenti: {} },
      { nome: "stato_app", argomenti: {} },
    ]);
    assert.equal(await p.finto("ascoltatori", "qoz-aggiornato"), 1);
    assert.equal(await p.testo("#versione"), "0.3.1");
    assert.equal(await p.testo("#info"), TESTO_INFO);
    // Only the monitor tab is open at start.
    assert.equal(await p.visibile("#monitor"), true);
    for (const id of ["#programmi", "#pc", "#informazioni", "#dialogo"]) assert.equal(await p.visibile(id), false, id);
  });
});

test("una risposta di stato_app rifiutata o vuota non cambia la pagina", async () => {
  await conPagina(banco, { risposte: { stato_app: { err: "rotto" }, info: { err: "rotto" } } }, async (p) => {
    assert.equal(await p.testo("#versione"), "");
    assert.equal(await p.testo("#info"), "");
    await p.mostraStato(statoCollegato());
    assert.equal(await p.visibile("#collegato"), true);
    for (const risposta of [{ err: "rotto" }, { ok: null }, { ok: "testo" }]) {
      await p.rispondi("stato_app", risposta);
      await p.emetti();
      assert.equal(await p.visibile("#collegato"), true);
      assert.equal(await p.testo("#versione"), "0.3.1");
    }
  });
});

describe("lo stato del collegamento", () => {
  test("non collegato, nessun codice: il blocco da collegare con il pulsante di avvio", async () => {
    await conPagina(banco, {}, async (p) => {
      assert.equal(await p.visibile("#da-collegare"), true);
      assert.equal(await p.visibile("#btn-collega"), true);
      assert.equal(await p.testo("#btn-collega"), "Crea l'account o accedi");
      assert.equal(await p.visibile("#blocco-codice"), false);
      assert.equal(await p.visibile("#collegato"), false);
      assert.match(await p.classi("#pallino"), /\batt\b/);
      assert.match(await p.classi("#zona-scollega"), /\bnascosto\b/);
      assert.equal(await p.testo("#errore-collegamento"), "");
    });
  });

  test("collegamento in attesa: il codice con Riapri e Annulla, senza il pulsante di avvio", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: stato({ codice: "K7M-2QX" }) } } }, async (p) => {
      assert.equal(await p.visibile("#blocco-avvio"), false);
      assert.equal(await p.visibile("#blocco-codice"), true);
      assert.equal(await p.testo("#codice"), "K7M-2QX");
      assert.equal(await p.testo("#btn-riapri"), "Riapri il browser");
      assert.equal(await p.testo("#btn-annulla"), "Annulla");
      // The code goes away again with the pending link; an empty code counts as none.
      await p.mostraStato(stato({ codice: "" }));
      assert.equal(await p.visibile("#blocco-avvio"), true);
      assert.equal(await p.visibile("#blocco-codice"), false);
      await p.mostraStato(stato({ codice: null }));
      assert.equal(await p.testo("#codice"), "");
    });
  });

  test("collegato senza problemi: Tutto a posto, l'e-mail e l'ultimo contatto, pallino normale", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato() } } }, async (p) => {
      assert.equal(await p.visibile("#da-collegare"), false);
      assert.equal(await p.visibile("#collegato"), true);
      // In the closed PC tab: shown there once the tab opens.
      assert.doesNotMatch(await p.classi("#zona-scollega"), /\bnascosto\b/);
      assert.equal(await p.testo("#stato-titolo"), "Tutto a posto");
      assert.equal(await p.testo("#collegato p.m"), "utente@example.com · Ultimo contatto: 2 minuti fa");
      assert.equal(await p.visibile("#avviso"), false);
      assert.doesNotMatch(await p.classi("#pallino"), /\batt\b/);
    });
  });

  test("collegato con un problema avvisato: Serve attenzione, l'avviso e Riprova adesso", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ avvisato: true, problema: "server", testoProblema: TESTO_SERVER }) } } }, async (p) => {
      assert.equal(await p.testo("#stato-titolo"), "Serve attenzione");
      assert.equal(await p.visibile("#avviso"), true);
      assert.equal(await p.testo("#testo-avviso"), TESTO_SERVER);
      assert.equal(await p.visibile("#btn-riprova"), true);
      assert.match(await p.classi("#pallino"), /\batt\b/);
      // The problem cleared: all back to normal.
      await p.mostraStato(statoCollegato({ testoProblema: "" }));
      assert.equal(await p.testo("#stato-titolo"), "Tutto a posto");
      assert.equal(await p.visibile("#avviso"), false);
      assert.doesNotMatch(await p.classi("#pallino"), /\batt\b/);
    });
  });

  test("non collegato con un testo di problema: nessun avviso, pallino di attenzione", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: stato({ problema: "account", avvisato: true, testoProblema: TESTO_SERVER }) } } }, async (p) => {
      assert.equal(await p.visibile("#avviso"), false);
      assert.equal(await p.visibile("#collegato"), false);
      assert.equal(await p.visibile("#da-collegare"), true);
      assert.equal(await p.testo("#stato-titolo"), "Tutto a posto");
      assert.match(await p.classi("#pallino"), /\batt\b/);
    });
  });

  test("e-mail nulla e nessun contatto: il punto e Ultimo contatto: mai", async () => {
    await conPagina(banco, { risposte: { stato_app: { ok: statoCollegato({ email: null, ultimoContattoMs: null }) } } }, async (p) => {
      assert.equal(await p.testo("#collegato p.m"), " · Ultimo contatto: mai");
      await p.mostraStato(statoCollegato({ email: null, ultimoContattoMs: 0 }));
      assert.equal(await p.testo("#stato-testo"), "Ultimo contatto: mai");
    });
  });

  test("i testi degli errori di collegamento, scritti come testo", async () => {
    const casi = [
      ["connessione", "Questo PC non riesce a collegarsi a internet."],
      ["server", "Il servizio non risponde. Riprova tra poco."],
      ["account", "Accesso non riuscito. Riprova."],
      [null, ""],
      ["constructor", ""],
    ];
    await conPagina(banco, {}, async (p) => {
      for (const [errore, atteso] of casi) {
        await p.mostraStato(stato({ erroreCollegamento: errore }));
        assert.equal(await p.testo("#errore-collegamento"), atteso, String(errore));
      }
    });
  });

  test("i testi dell'agente sono scritti come testo, mai come HTML", async () => {
    const tag = '<img src=x onerror="window.rotto=1"><b>x</b>';
    const s = statoCollegato({ email: tag, testoProblema: tag, versione: tag, codice: tag });
    await conPagina(banco, { risposte: { stato_app: { ok: s } } }, async (p) => {
      for (const id of ["#email", "#testo-avviso", "#versione", "#codice"]) {
        assert.equal(await p.testo(id), tag, id);
        assert.equal(await p.page.locator(id + " *").count(), 0, id);
      }
    });
  });
});

describe("quando", () => {
  const casi = [
    ["100 s fa", ORA - 100_000, "2 minuti fa"],
    ["89 s fa", ORA - 89_000, "adesso"],
    ["90 s fa", ORA - 90_000, "2 minuti fa"],
    ["3599 s fa", ORA - 3_599_000, "60 minuti fa"],
    ["3700 s fa", ORA - 3_700_000, "1 ore fa"],
    ["5400 s fa", ORA - 5_400_000, "2 ore fa"],
    ["86399 s fa", ORA - 86_399_000, "24 ore fa"],
    ["86400 s fa", ORA - 86_400_000, "05/03/25, 14:07"],
    ["nel futuro", ORA + 3_600_000, "adesso"],
    ["nullo", null, "mai"],
    ["zero", 0, "mai"],
  ];
  test("soglie e data breve italiana", async () => {
    await conPagina(banco, {}, async (p) => {
      for (const [nome, ms, atteso] of casi) {
        await p.mostraStato(statoCollegato({ ultimoContattoMs: ms }));
        assert.equal(await p.testo("#stato-testo"), "Ultimo contatto: " + atteso, nome);
      }
    });
  });
});

describe("la riga della macchina", () => {
  const casi = [
    ["tutti i dati", MACCHINA, "Questo PC: UFFICIO-7 · Debian GNU/Linux 12 · Intel Core i5-8250U · 16 GB"],
    ["memoria 0", { ...MACCHINA, ramGb: 0 }, "Questo PC: UFFICIO-7 · Debian GNU/Linux 12 · Intel Core i5-8250U"],
    ["processore vuoto", { ...MACCHINA, processore: "" }, "Questo PC: UFFICIO-7 · Debian GNU/Linux 12 · 16 GB"],
    ["nome vuoto", { ...MACCHINA, nome: "" }, "Questo PC: Debian GNU/Linux 12 · Intel Core i5-8250U · 16 GB"],
    ["nessun dato", { nome: "", processore: "", ramGb: 0, sistema: "" }, "Questo PC: "],
  ];
  test("le parti vuote e il loro separatore sono omessi", async () => {
    await conPagina(banco, {}, async (p) => {
      for (const [nome, macchina, atteso] of casi) {
        await p.mostraStato(stato({ macchina }));
        assert.equal(await p.testo("#macchina"), atteso, nome);
      }
    });
  });
});
