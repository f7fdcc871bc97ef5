"use strict";

// The window's page: shows what "stato_app" answers and drives the agent's commands. It reaches
// the agent only through the object that the shell places in the page.
(() => {
  const { invoke, listen } = window.__QOZ__;

  const $ = (id) => document.getElementById(id);
  const niente = () => {};

  const ERRORI = new Map([
    ["connessione", "Questo PC non riesce a collegarsi a internet."],
    ["server", "Il servizio non risponde. Riprova tra poco."],
    ["account", "Accesso non riuscito. Riprova."],
  ]);

  const FORMATO_DATA = new Intl.DateTimeFormat("it-IT", { dateStyle: "short", timeStyle: "short" });

  let tab = "monitor";

  // Every call goes through here, so that a rejection never escapes as an unhandled one.
  function chiama(nome, argomenti) {
    try {
      return Promise.resolve(invoke(nome, argomenti));
    } catch (errore) {
      return Promise.reject(errore);
    }
  }

  const testo = (valore) => (valore === undefined || valore === null ? "" : String(valore));
  const pieno = (valore) => testo(valore) !== "";

  function esc(valore) {
    const sostituti = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
    return testo(valore).replace(/[&<>"']/g, (c) => sostituti[c]);
  }

  function mostra(elemento, visibile) {
    elemento.classList.toggle("nascosto", !visibile);
  }

  function quando(valore) {
    if (valore === undefined || valore === null || valore === 0 || valore === "") return "mai";
    const data = new Date(typeof valore === "number" ? valore : String(valore));
    const ms = data.getTime();
    // A text that is not a date is shown as it comes.
    if (Number.isNaN(ms)) return String(valore);
    const s = (Date.now() - ms) / 1000;
    if (s < 90) return "adesso";
    if (s < 3600) return Math.round(s / 60) + " minuti fa";
    if (s < 86400) return Math.round(s / 3600) + " ore fa";
    return FORMATO_DATA.format(data);
  }

  // The dialog inside the page; only its two buttons close it. While it is open the rest of the
  // page is inert, so neither the pointer nor the keyboard reaches what lies behind it.
  function dialogo(titolo, corpo, conferma) {
    const velo = $("dialogo");
    const si = $("d-si");
    const no = $("d-no");
    const dietro = [document.querySelector("header"), document.querySelector("nav"), document.querySelector("main")];
    $("d-titolo").textContent = titolo;
    $("d-testo").textContent = corpo;
    si.textContent = conferma;
    const prima = document.activeElement;
    for (const parte of dietro) parte.inert = true;
    mostra(velo, true);
    no.focus();
    return new Promise((risolvi) => {
      const chiudi = (valore) => {
        mostra(velo, false);
        si.removeEventListener("click", conferma_);
        no.removeEventListener("click", annulla_);
        for (const parte of dietro) parte.inert = false;
        if (prima && typeof prima.focus === "function" && prima.isConnected) prima.focus();
        risolvi(valore);
      };
      const conferma_ = () => chiudi(true);
      const annulla_ = () => chiudi(false);
      si.addEventListener("click", conferma_);
      no.addEventListener("click", annulla_);
    });
  }

  function rigaProgramma(p) {
    const nuova = pieno(p.nuova);
    const inCorso = p.stato === "in corso";
    let sinistra = "<div>" + esc(p.nome) + "</div><small>versione " + esc(p.versione);
    if (nuova) sinistra += " · disponibile la " + esc(p.nuova);
    sinistra += "</small>";
    if (pieno(p.stato) && !inCorso) sinistra += '<small class="e">' + esc(p.stato) + "</small>";
    let destra;
    if (!nuova) destra = '<span class="m">Aggiornato</span>';
    else if (inCorso) destra = '<button type="button" class="pic" data-agg="' + esc(p.slug) + '" disabled>Aggiorno…</button>';
    else destra = '<button type="button" class="pic" data-agg="' + esc(p.slug) + '">Aggiorna</button>';
    return '<div class="riga"><div>' + sinistra + "</div>" + destra + "</div>";
  }

  function riempiProgrammi(programmi) {
    const elenco = $("elenco-programmi");
    if (programmi.length === 0) {
      elenco.innerHTML = '<p class="m">Nessun programma Corvanta trovato.</p>';
      return;
    }
    elenco.innerHTML = programmi.map((p) => rigaProgramma(p || {})).join("");
    for (const pulsante of elenco.querySelectorAll("button[data-agg]")) {
      pulsante.addEventListener("click", () => chiama("aggiorna", { slug: pulsante.dataset.agg }).catch(niente));
    }
  }

  function rigaPc(p) {
    let riga = '<div class="riga"><div><div>' + esc(p.nome) + (p.questo === true ? " (questo PC)" : "") + "</div>";
    riga += "<small>" + esc(p.sistema) + " · " + esc(quando(p.ultimoContatto)) + "</small></div>";
    if (p.questo !== true) {
      riga += '<button type="button" class="se" data-pc="' + esc(p.id) + '" data-nome="' + esc(p.nome) + '">Scollega</button>';
    }
    return riga + "</div>";
  }

  async function caricaPc() {
    let elenco;
    try {
      elenco = await chiama("elenco_pc");
    } catch {
      return;
    }
    const contenitore = $("elenco-pc");
    contenitore.innerHTML = (Array.isArray(elenco) ? elenco : []).map((p) => rigaPc(p || {})).join("");
    for (const pulsante of contenitore.querySelectorAll("button[data-pc]")) {
      pulsante.addEventListener("click", async () => {
        const { pc, nome } = pulsante.dataset;
        const confermato = await dialogo("Scollegare il PC?", nome + " non riceverà più aggiornamenti e avvisi.", "Scollega");
        if (!confermato) return;
        await chiama("scollega_altro_pc", { id: pc }).catch(niente);
        caricaPc();
      });
    }
  }

  function lineaMacchina(m) {
    const parti = [m.nome, m.sistema, m.processore].filter(pieno).map(String);
    if (m.ramGb !== undefined && m.ramGb !== null && m.ramGb !== 0) parti.push(m.ramGb + " GB");
    return "Questo PC: " + parti.join(" · ");
  }

  // The refresh: fills the page from one answer of "stato_app".
  async function aggiorna() {
    let s;
    try {
      s = await chiama("stato_app");
    } catch {
      return;
    }
    if (!s || typeof s !== "object") return;

    $("versione").textContent = testo(s.versione);

    mostra($("da-collegare"), s.collegato === false);
    mostra($("collegato"), s.collegato === true);
    mostra($("zona-scollega"), s.collegato === true);

    mostra($("blocco-avvio"), !pieno(s.codice));
    mostra($("blocco-codice"), pieno(s.codice));
    $("codice").textContent = testo(s.codice);

    $("errore-collegamento").textContent = ERRORI.get(s.erroreCollegamento) || "";

    $("email").textContent = testo(s.email);

    const avviso = s.collegato === true && typeof s.testoProblema === "string" && s.testoProblema !== "";
    mostra($("avviso"), avviso);
    $("testo-avviso").textContent = testo(s.testoProblema);

    $("pallino").classList.toggle("att", s.collegato !== true || avviso);

    $("stato-titolo").textContent = avviso ? "Serve attenzione" : "Tutto a posto";

    $("stato-testo").textContent = "Ultimo contatto: " + quando(s.ultimoContattoMs);

    $("avvio").checked = s.avvioAutomatico === true;
    $("auto").checked = s.aggiornaAuto === true;

    riempiProgrammi(Array.isArray(s.programmi) ? s.programmi : []);

    $("macchina").textContent = lineaMacchina(s.macchina && typeof s.macchina === "object" ? s.macchina : {});
  }

  function apriTab(pulsante, pulsanti) {
    tab = pulsante.dataset.tab;
    for (const altro of pulsanti) altro.classList.toggle("attivo", altro === pulsante);
    for (const sezione of document.querySelectorAll("section.tab")) sezione.classList.toggle("attivo", sezione.id === tab);
    if (tab === "programmi") chiama("controlla_aggiornamenti").catch(niente);
    if (tab === "pc") caricaPc();
  }

  // Start.
  const pulsantiTab = Array.from(document.querySelectorAll("nav button[data-tab]"));
  for (const pulsante of pulsantiTab) pulsante.addEventListener("click", () => apriTab(pulsante, pulsantiTab));

  const alClic = (id, azione) => $(id).addEventListener("click", azione);
  alClic("btn-collega", () =>
    chiama("collega").then(() => {
      setTimeout(aggiorna, 600);
    }, niente));
  alClic("btn-riapri", () => chiama("apri_pagina_collegamento").catch(niente));
  alClic("btn-annulla", () => chiama("annulla_collegamento").catch(niente));
  alClic("btn-account", () => chiama("apri_account").catch(niente));
  alClic("btn-riprova", () => chiama("riprova").catch(niente));
  alClic("btn-scollega", async () => {
    const confermato = await dialogo(
      "Scollegare questo PC?", "Non riceverà più aggiornamenti e avvisi finché non lo ricolleghi.", "Scollega");
    if (confermato) chiama("scollega").catch(niente);
  });
  $("auto").addEventListener("change", (e) => chiama("imposta_aggiorna_auto", { attivo: e.target.checked }).catch(niente));
  // A refused switch puts the box back to the stored value.
  $("avvio").addEventListener("change", (e) => chiama("imposta_avvio", { attivo: e.target.checked }).catch(() => aggiorna()));

  try {
    Promise.resolve(
      listen("qoz-aggiornato", () => {
        aggiorna();
        if (tab === "pc") caricaPc();
      })).catch(niente);
  } catch {
    // Without the subscription the timer still refreshes the page.
  }

  chiama("info").then((t) => {
    $("info").textContent = testo(t);
  }, niente);
  aggiorna();
  setInterval(aggiorna, 15000);
})();
