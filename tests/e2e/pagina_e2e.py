#!/usr/bin/env python3
"""The page in the real shell: the agent, pointed at the development server, shows its window;
the document and its console are read from outside through WebKit's remote inspector (its HTTP
server, enabled by WEBKIT_INSPECTOR_HTTP_SERVER, speaks the inspector protocol over a
WebSocket), and the window is photographed."""

import argparse
import base64
import hashlib
import itertools
import json
import os
import re
import socket
import struct
import subprocess
import sys
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from collegamento_e2e import porta_libera, uguali  # noqa: E402
from e2e import attendi, verifica  # noqa: E402

VERSIONE = "0.3.1"
INFO = "QOZ Account 0.3.1\nL'account unico per i programmi di Corvanta."


class WebSocket:
    """A client of the few frames the inspector sends: text, possibly fragmented, ping and
    close. What it sends is one masked text frame per message."""

    def __init__(self, host, porta, percorso, limite=10):
        self._s = socket.create_connection((host, porta), timeout=limite)
        chiave = base64.b64encode(os.urandom(16)).decode()
        self._s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n" % (percorso, host, porta, chiave))
                        .encode())
        self._resto = b""
        while b"\r\n\r\n" not in self._resto:
            self._riempi()
        testa, self._resto = self._resto.split(b"\r\n\r\n", 1)
        righe = testa.decode("latin-1").split("\r\n")
        if not righe[0].startswith("HTTP/1.1 101"):
            raise ConnectionError("nessun WebSocket: %s" % righe[0])
        atteso = base64.b64encode(hashlib.sha1(
            (chiave + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        accettato = [r.split(":", 1)[1].strip() for r in righe[1:]
                     if r.lower().startswith("sec-websocket-accept:")]
        if accettato != [atteso]:
            raise ConnectionError("Sec-WebSocket-Accept %s invece di %s" % (accettato, atteso))

    def _riempi(self):
        pezzo = self._s.recv(65536)
        if not pezzo:
            raise ConnectionError("il WebSocket si è chiuso")
        self._resto += pezzo

    def _leggi(self, n):
        while len(self._resto) < n:
            self._riempi()
        dati, self._resto = self._resto[:n], self._resto[n:]
        return dati

    def _invia(self, dati, codice):
        maschera = os.urandom(4)
        n = len(dati)
        if n < 126:
            testa = struct.pack(">BB", 0x80 | codice, 0x80 | n)
        elif n < 1 << 16:
            testa = struct.pack(">BBH", 0x80 | codice, 0x80 | 126, n)
        else:
            testa = struct.pack(">BBQ", 0x80 | codice, 0x80 | 127, n)
        self._s.sendall(testa + maschera + bytes(b ^ maschera[i % 4] for i, b in enumerate(dati)))

    def invia(self, testo):
        self._invia(testo.encode(), 0x1)

    def ricevi(self):
        messaggio = b""
        while True:
            primo, secondo = self._leggi(2)
            n = secondo & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._leggi(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._leggi(8))[0]
            maschera = self._leggi(4) if secondo & 0x80 else None
            dati = self._leggi(n)
            if maschera:
                dati = bytes(b ^ maschera[i % 4] for i, b in enumerate(dati))
            codice = primo & 0x0F
            if codice == 0x9:
                self._invia(dati, 0xA)
            elif codice == 0x8:
                raise ConnectionError("il WebSocket si è chiuso")
            elif codice in (0x0, 0x1, 0x2):
                messaggio += dati
                if primo & 0x80:
                    return messaggio.decode()

    def chiudi(self):
        self._s.close()


class Ispettore:
    """The page's target behind the inspector's WebSocket: a page target holds its commands
    inside Target.sendMessageToTarget and answers with Target.dispatchMessageFromTarget."""

    def __init__(self, porta, indirizzo, limite=20):
        """Connects once the server lists a page at this address (a window shows about:blank
        before its page)."""
        elenco = attendi(lambda: (self._elenco(porta) or [None])[0] == indirizzo
                         and self._elenco(porta), limite, 0.2)
        verifica(elenco, "l'ispettore remoto non elenca la pagina %s (elenca %s)"
                 % (indirizzo, self._elenco(porta)))
        percorso = elenco[1]
        self._ws = WebSocket("127.0.0.1", porta, percorso)
        self._id = itertools.count(1)
        self._bersaglio = None
        self.eventi = []
        while self._bersaglio is None:
            m = json.loads(self._ws.ricevi())
            if m.get("method") == "Target.targetCreated":
                info = m["params"]["targetInfo"]
                if info.get("type") == "page":
                    self._bersaglio = info["targetId"]

    @staticmethod
    def _elenco(porta):
        """The inspectable page's address and its socket, from the server's list of targets."""
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % porta, timeout=5) as r:
                html = r.read().decode("utf-8", "replace")
        except OSError:
            return None
        indirizzo = re.search(r'class="targeturl">([^<]*)<', html)
        percorso = re.search(r"'(/socket/\d+/\d+/WebPage)'", html)
        return indirizzo and percorso and (indirizzo.group(1), percorso.group(1))

    def comando(self, metodo, parametri=None):
        """Sends a command to the page and gives its result; the page's events that come
        meanwhile are kept in `eventi`."""
        interno = next(self._id)
        self._ws.invia(json.dumps({
            "id": next(self._id), "method": "Target.sendMessageToTarget",
            "params": {"targetId": self._bersaglio, "message": json.dumps({
                "id": interno, "method": metodo, "params": parametri or {}})}}))
        while True:
            m = json.loads(self._ws.ricevi())
            if m.get("method") != "Target.dispatchMessageFromTarget":
                if "error" in m:
                    raise AssertionError("l'ispettore risponde %s" % m["error"])
                continue
            risposta = json.loads(m["params"]["message"])
            if "id" not in risposta:
                self.eventi.append(risposta)
            elif risposta["id"] == interno:
                verifica("result" in risposta, "%s: %s" % (metodo, risposta))
                return risposta["result"]

    def valuta(self, espressione):
        """The value of a script expression in the page (by value, as JSON gives it)."""
        r = self.comando("Runtime.evaluate", {"expression": espressione, "returnByValue": True})
        verifica(not r.get("wasThrown"), "lo script ha sollevato %s" % r["result"])
        return r["result"].get("value")

    def messaggi_console(self):
        """The console's messages so far (enabling the console replays the earlier ones)."""
        self.comando("Console.enable")
        self.valuta("0")  # the replay comes before this answer
        return [e["params"]["message"] for e in self.eventi
                if e.get("method") == "Console.messageAdded"]

    def chiudi(self):
        self._ws.chiudi()


def caso_pagina(amb, server):
    porta_server = porta_libera()
    p = amb._avvia([server, "--porta", str(porta_server)], stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
    base = p.stdout.readline().decode().strip()
    verifica(base == "http://127.0.0.1:%d" % porta_server, "il server non è partito (%r)" % base)
    porta = porta_libera()
    amb.env.update({"QOZ_URL": base, "QOZ_INTERNET": "si",
                    "WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % porta})
    agente = amb.avvia_agente(stato=os.path.join(amb.tmp, "stato"))
    finestra = e2e.attendi_finestra(amb)[0]

    ispettore = Ispettore(porta, "qoz://app/index.html")
    try:
        leggi = ("[document.readyState, location.href, document.getElementById('versione')"
                 ".textContent, document.getElementById('info').textContent]")
        atteso = ["complete", "qoz://app/index.html", VERSIONE, INFO]
        letto = [None]

        def pronta():
            letto[0] = ispettore.valuta(leggi)
            return letto[0] == atteso

        verifica(attendi(pronta, 20, 0.2), "la pagina mostra %s invece di %s" % (letto[0], atteso))
        # The picture once painted (more than a handful of colours).
        prima = os.path.join(amb.artefatti, "pagina.png")
        verifica(attendi(lambda: amb.colori(amb.fotografa(finestra, "pagina.png")) > 16, 20),
                 "la pagina non si è disegnata")
        # The information tab shows the same text once opened (as a user would see it).
        ispettore.valuta("document.querySelector('button[data-tab=\"informazioni\"]').click()")
        visibile = ("(e => e.offsetParent !== null && e.innerText)"
                    "(document.getElementById('info'))")
        verifica(attendi(lambda: ispettore.valuta(visibile) == INFO, 5),
                 "la scheda delle informazioni mostra %r" % ispettore.valuta(visibile))
        verifica(attendi(lambda: not uguali(amb.fotografa(finestra, "pagina-informazioni.png"),
                                            prima), 10),
                 "la finestra non ha ridisegnato la scheda delle informazioni")
        # No script error, no policy violation (WebKit logs those as errors of the console).
        avvisi = [(m.get("source"), m.get("text")) for m in ispettore.messaggi_console()
                  if m.get("level") in ("error", "warning")]
        verifica(not avvisi, "la console della pagina riporta %s" % avvisi)
    finally:
        ispettore.chiudi()
    verifica(agente.poll() is None, "l'agente è terminato")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--agente", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--artefatti", required=True)
    argomenti = p.parse_args()
    argomenti.token = None
    try:
        with e2e.Ambiente(argomenti) as amb:
            caso_pagina(amb, argomenti.server)
        rimasti = [p for p, prima in amb.socket if e2e.impronta(p) == prima]
        verifica(not rimasti, "rimasti dopo la fine dei server: %s" % rimasti)
    except AssertionError as e:
        print("FALLITO pagina: %s" % e, file=sys.stderr)
        return 1
    print("ok pagina")
    return 0


if __name__ == "__main__":
    sys.exit(main())
