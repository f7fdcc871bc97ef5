// A scripted stand-in for the object that the shell places in the page before its script runs
// (window.__QOZ__ with invoke and listen). Serialised by addInitScript: it must not refer to
// anything outside itself. The test drives it through window.__finto__.
export function ponteFinto(risposteIniziali) {
  // The fourteen commands with the arguments that each requires, and their JSON types.
  const COMANDI = {
    info: {},
    stato_app: {},
    collega: {},
    annulla_collegamento: {},
    apri_pagina_collegamento: {},
    apri_account: {},
    riprova: {},
    scollega: {},
    elenco_pc: {},
    scollega_altro_pc: { id: "string" },
    imposta_avvio: { attivo: "boolean" },
    imposta_aggiorna_auto: { attivo: "boolean" },
    controlla_aggiornamenti: {},
    aggiorna: { slug: "string" },
  };
  // Per command: { ok: value } resolves, { err: value } rejects, { sospesa: true } waits for
  // rilascia(). A command without an entry answers null.
  const risposte = new Map(Object.entries(risposteIniziali || {}));
  const chiamate = [];
  const anomalie = [];
  const violazioni = [];
  const sospese = new Map();
  const ascoltatori = new Map();

  const copia = (valore) => (valore === undefined ? undefined : JSON.parse(JSON.stringify(valore)));

  function invoke(nome, argomenti) {
    const args = argomenti === undefined ? {} : argomenti;
    chiamate.push({ nome, argomenti: copia(args) });
    if (!Object.prototype.hasOwnProperty.call(COMANDI, nome)) {
      anomalie.push("comando sconosciuto: " + nome);
      return Promise.reject("comando sconosciuto: " + nome);
    }
    for (const [chiave, tipo] of Object.entries(COMANDI[nome])) {
      if (typeof args[chiave] !== tipo) {
        anomalie.push(nome + ": argomento " + chiave + " mancante o di tipo errato");
        return Promise.reject(nome + ": argomento " + chiave);
      }
    }
    const risposta = risposte.get(nome) || { ok: null };
    if (risposta.sospesa) {
      return new Promise((risolvi, rifiuta) => {
        if (!sospese.has(nome)) sospese.set(nome, []);
        sospese.get(nome).push({ risolvi, rifiuta });
      });
    }
    // Answers arrive after the caller's current task, as through the real bridge.
    return Promise.resolve().then(() => {
      if (Object.prototype.hasOwnProperty.call(risposta, "err")) throw copia(risposta.err);
      return copia(risposta.ok);
    });
  }

  function listen(evento, gestore) {
    if (typeof gestore !== "function") return Promise.reject("listen: il gestore non è una funzione");
    chiamate.push({ nome: "listen", argomenti: { event: String(evento) } });
    if (!ascoltatori.has(evento)) ascoltatori.set(evento, []);
    ascoltatori.get(evento).push(gestore);
    return Promise.resolve(() => Promise.resolve());
  }

  document.addEventListener("securitypolicyviolation", (e) => {
    violazioni.push(e.violatedDirective + " " + e.blockedURI);
  });

  Object.defineProperty(window, "__QOZ__", { value: Object.freeze({ invoke, listen }), enumerable: true });
  Object.defineProperty(window, "__finto__", {
    value: Object.freeze({
      chiamate: () => copia(chiamate),
      nomi: () => chiamate.map((c) => c.nome),
      azzera: () => {
        chiamate.length = 0;
      },
      anomalie: () => anomalie.slice(),
      violazioni: () => violazioni.slice(),
      risposta: (nome, risposta) => risposte.set(nome, risposta),
      ascoltatori: (evento) => (ascoltatori.get(evento) || []).length,
      emetti: (evento) => {
        for (const gestore of ascoltatori.get(evento) || []) gestore({ event: evento, payload: null });
      },
      // Answers the oldest held call of a command, with { ok } or { err }.
      rilascia: (nome, risposta) => {
        const attesa = (sospese.get(nome) || []).shift();
        if (!attesa) return false;
        if (Object.prototype.hasOwnProperty.call(risposta, "err")) attesa.rifiuta(risposta.err);
        else attesa.risolvi(risposta.ok);
        return true;
      },
      sospese: (nome) => (sospese.get(nome) || []).length,
    }),
  });
}
