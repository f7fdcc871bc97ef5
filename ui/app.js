"use strict";

// Placeholder page: shows the agent's information text and refreshes it on every change event.
const qoz = window.__QOZ__;
const info = document.getElementById("info");

async function mostra() {
  try {
    info.textContent = await qoz.invoke("info");
  } catch (errore) {
    info.textContent = String(errore);
  }
}

mostra();
qoz.listen("qoz-aggiornato", mostra);
