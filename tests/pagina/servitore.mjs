// Serves the page's files from ui/ on loopback with the window's content security policy, as
// the shell serves them from memory: a file that is not in ui/ is not served.
import { readFileSync, readdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const radice = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const cartellaUi = path.join(radice, "ui");

export const POLITICA = JSON.parse(readFileSync(path.join(radice, "config/shell.json"), "utf8")).politicaSicurezza;

const TIPI = new Map([
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript; charset=utf-8"],
  [".css", "text/css; charset=utf-8"],
  [".png", "image/png"],
]);

export function avviaServitore() {
  const file = new Map(
    readdirSync(cartellaUi, { withFileTypes: true })
      .filter((voce) => voce.isFile())
      .map((voce) => ["/" + voce.name, path.join(cartellaUi, voce.name)]));
  const server = http.createServer((richiesta, risposta) => {
    const percorso = new URL(richiesta.url, "http://127.0.0.1").pathname;
    const trovato = richiesta.method === "GET" ? file.get(percorso) : undefined;
    if (!trovato) {
      risposta.writeHead(404, { "Content-Security-Policy": POLITICA }).end();
      return;
    }
    risposta.writeHead(200, {
      "Content-Type": TIPI.get(path.extname(trovato)) || "application/octet-stream",
      "Content-Security-Policy": POLITICA,
      "Cache-Control": "no-store",
    });
    risposta.end(readFileSync(trovato));
  });
  return new Promise((risolvi, rifiuta) => {
    server.once("error", rifiuta);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      risolvi({ indirizzo: `http://127.0.0.1:${port}/`, chiudi: () => new Promise((r) => server.close(r)) });
    });
  });
}
