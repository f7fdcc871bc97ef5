#!/usr/bin/env python3
"""Linking end to end: the real agent started with --collega against the development server
(its own process, behind a small recording proxy), the code confirmed on the server's page as
its button would, then a second run whose heartbeat the server answers 401.

The tray is checked against references drawn by GTK itself: a second status icon with the
expected picture and tooltip, run by this same file with --riferimento, so that the two
renderings can be compared pixel for pixel."""

import argparse
import http.client
import http.server
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from e2e import attendi, verifica  # noqa: E402

RADICE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICONA_NORMALE = os.path.join(RADICE, "icons", "tray.png")
ICONA_AVVISO = os.path.join(RADICE, "icons", "tray-avviso.png")
TITOLO_RIFERIMENTO = "Riferimento QOZ"
EMAIL = "utente@example.com"
# The Python that has the GObject bindings (Debian's), for the reference icon.
PYTHON_GI = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class Proxy:
    """Forwards every request to the development server and records it with its arrival time
    and the status of the answer."""

    def __init__(self):
        self.destinazione = None  # "127.0.0.1:<port>" of the server
        self.registro = []
        self._blocco = threading.Lock()
        proxy = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_argomenti):
                pass

            def _inoltra(self):
                lunghezza = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(lunghezza) if lunghezza else b""
                voce = {"t": time.monotonic(), "metodo": self.command, "percorso": self.path,
                        "corpo": corpo.decode("utf-8", "replace"),
                        "autorizzazione": self.headers.get("Authorization")}
                intestazioni = {k: v for k, v in self.headers.items()
                                if k.lower() not in ("host", "connection", "content-length")}
                c = http.client.HTTPConnection(proxy.destinazione, timeout=30)
                try:
                    c.request(self.command, self.path, body=corpo or None, headers=intestazioni)
                    r = c.getresponse()
                    dati = r.read()
                    stato, tipo = r.status, r.getheader("Content-Type")
                finally:
                    c.close()
                voce["stato"] = stato
                with proxy._blocco:
                    proxy.registro.append(voce)
                self.send_response(stato)
                if tipo:
                    self.send_header("Content-Type", tipo)
                self.send_header("Content-Length", str(len(dati)))
                self.end_headers()
                self.wfile.write(dati)

            do_GET = _inoltra
            do_POST = _inoltra

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        self._server.daemon_threads = True
        self.base = "http://127.0.0.1:%d" % self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def richieste(self, percorso):
        with self._blocco:
            return [v for v in self.registro if v["percorso"] == percorso]

    def ferma(self):
        self._server.shutdown()
        self._server.server_close()


def porta_libera():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def avvia_server(amb, server, proxy):
    """A fresh development server behind the proxy; it announces the proxy's address, so that
    its page lies under the agent's base address."""
    porta = porta_libera()
    p = amb._avvia([server, "--porta", str(porta), "--indirizzo", proxy.base],
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    verifica(p.stdout.readline().decode().strip() == proxy.base, "il server non è partito")
    proxy.destinazione = "127.0.0.1:%d" % porta
    return p


def leggi_json(percorso):
    try:
        with open(percorso, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


# --- the tray ---------------------------------------------------------------------------


def icone_con_titolo(amb, titolo):
    testo = subprocess.run(["xwininfo", "-tree", "-id", str(amb.finestra_trayer)],
                           env={"DISPLAY": amb.display}, capture_output=True, text=True,
                           timeout=10).stdout
    return [int(x, 16) for x in re.findall(r"^\s+(0x[0-9a-f]+) \"%s\"" % re.escape(titolo),
                                             testo, re.M)]


def fotografa_tooltip(amb, icona, pid, nome):
    """Hovers the icon until its tooltip shows, and photographs the tooltip window."""
    amb._xdotool("mousemove", "600", "600")
    time.sleep(0.3)
    prima = set(amb._finestre("--onlyvisible", "--pid", str(pid)))
    nuove = []
    for _ in range(5):
        amb._xdotool("mousemove", "--window", str(icona), "8", "8")
        time.sleep(0.2)
        amb._xdotool("mousemove", "--window", str(icona), "10", "10")
        nuove = attendi(lambda: sorted(set(amb._finestre("--onlyvisible", "--pid", str(pid)))
                                       - prima), 3)
        if nuove:
            break
    verifica(nuove, "il tooltip dell'icona non compare")
    time.sleep(0.3)  # drawn
    percorso = amb.fotografa(nuove[0], nome)
    amb._xdotool("mousemove", "600", "600")
    time.sleep(0.3)
    return percorso


def uguali(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                       text=True, timeout=20)
    return r.returncode == 0 and r.stderr.strip() == "0"


def verifica_tray(amb, agente, png, tooltip, nome):
    """The agent's tray icon shows this picture and this tooltip: both match what GTK draws for
    a status icon made from the same picture and text."""
    rif = amb._avvia([PYTHON_GI, os.path.abspath(__file__), "--riferimento", png, tooltip],
                     env=amb.env, stderr=subprocess.DEVNULL)
    try:
        icone = attendi(lambda: icone_con_titolo(amb, TITOLO_RIFERIMENTO), 20)
        verifica(icone, "l'icona di riferimento non è nel tray")
        time.sleep(0.5)
        nostra = amb.icone_tray()[-1]
        verifica(attendi(lambda: uguali(amb.fotografa(nostra, nome + "-icona.png"),
                                        amb.fotografa(icone[0], nome + "-icona-rif.png")), 20),
                 "l'immagine del tray non è %s" % os.path.basename(png))
        atteso = fotografa_tooltip(amb, icone[0], rif.pid, nome + "-tooltip-rif.png")
        # The tray is refreshed at the end of the run: a few tries.
        ok = attendi(lambda: uguali(fotografa_tooltip(amb, nostra, agente.pid,
                                                      nome + "-tooltip.png"), atteso), 20, 1)
        verifica(ok, "il tooltip del tray non è \"%s\"" % tooltip)
    finally:
        rif.kill()
        rif.wait(timeout=5)


def riferimento(png, tooltip):
    """A status icon of our own with the picture and the tooltip; runs until killed."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    icona = Gtk.StatusIcon.new_from_file(png)
    icona.set_title(TITOLO_RIFERIMENTO)
    icona.set_tooltip_text(tooltip)
    icona.set_visible(True)
    Gtk.main()


# --- the case ---------------------------------------------------------------------------


def caso_collegamento(amb, server):
    proxy = Proxy()
    try:
        esegui_caso(amb, server, proxy)
    finally:
        proxy.ferma()


def esegui_caso(amb, server, proxy):
    stato = os.path.join(amb.tmp, "stato")
    aperti = os.path.join(amb.tmp, "aperti.txt")
    # The browser that the agent starts: records the address it was given.
    cartella_bin = os.path.join(amb.tmp, "bin")
    os.makedirs(cartella_bin)
    with open(os.path.join(cartella_bin, "xdg-open"), "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % aperti)
    os.chmod(os.path.join(cartella_bin, "xdg-open"), 0o755)
    amb.env["PATH"] = cartella_bin + os.pathsep + amb.env["PATH"]
    amb.env.pop("QOZ_SENZA_BROWSER", None)
    amb.env["QOZ_URL"] = proxy.base
    amb.env["QOZ_INTERNET"] = "si"

    # --- first run: linking -----------------------------------------------------------
    primo_server = avvia_server(amb, server, proxy)
    agente = amb.avvia_agente("--collega", stato=stato)
    indirizzo = attendi(lambda: os.path.exists(aperti) and open(aperti).read().split(), 30)
    verifica(indirizzo, "il browser non è stato aperto (richieste: %s)" % proxy.registro)
    indirizzo = indirizzo[0]
    verifica(indirizzo.startswith(proxy.base + "/collega/"),
             "il browser ha aperto %s" % indirizzo)
    # The page is the server's confirmation page; wait for one poll before confirming, so
    # that the run polls at least twice.
    with urllib.request.urlopen(indirizzo, timeout=10) as r:
        pagina = r.read().decode("utf-8")
    codice = re.search(r'id="codice">([^<]+)<', pagina)
    verifica(codice, "la pagina di conferma non mostra il codice")
    verifica(attendi(lambda: proxy.richieste("/api/v1/collegamento/stato"), 15),
             "nessuna interrogazione dello stato")
    # The button: a form posted to the page's own address.
    richiesta = urllib.request.Request(indirizzo, data=b"", method="POST")
    with urllib.request.urlopen(richiesta, timeout=10) as r:
        verifica("PC collegato" in r.read().decode("utf-8"), "la conferma non è riuscita")

    token = os.path.join(stato, "token.dat")
    file_stato = os.path.join(stato, "stato.json")
    fatto = attendi(lambda: os.path.exists(token) and (leggi_json(file_stato) or {}).get(
        "ultimoContattoMs") is not None, 30)
    verifica(fatto, "token.dat o ultimoContattoMs mancano")
    s = leggi_json(file_stato)
    verifica(s["email"] == EMAIL, "l'e-mail in stato.json è %r" % s["email"])
    verifica(s["problema"] is None, "stato.json registra il problema %r" % s["problema"])

    avvii = proxy.richieste("/api/v1/collegamento")
    verifica(len(avvii) == 1, "%d richieste di collegamento" % len(avvii))
    macchina = json.loads(avvii[0]["corpo"])
    verifica(sorted(macchina) == ["nome", "processore", "ramGb", "sistema"],
             "la richiesta di collegamento porta %s" % sorted(macchina))
    polls = proxy.richieste("/api/v1/collegamento/stato")
    verifica(len(polls) >= 2, "%d interrogazioni" % len(polls))
    distanze = [b["t"] - a["t"] for a, b in zip(polls, polls[1:])]
    verifica(all(2.9 <= d <= 5 for d in distanze), "interrogazioni distanti %s s" % distanze)
    verifica(all("segreto" in json.loads(p["corpo"]) for p in polls), "poll senza segreto")
    battiti = attendi(lambda: proxy.richieste("/api/v1/battito"), 10)
    verifica(len(battiti) == 1, "%d battiti" % len(battiti))
    corpo = json.loads(battiti[0]["corpo"])
    verifica(sorted(corpo) == ["processore", "prodotti", "ramGb", "sistema"],
             "il battito porta %s" % sorted(corpo))
    verifica(corpo["processore"] == macchina["processore"] and corpo["ramGb"] == macchina["ramGb"]
             and corpo["sistema"] == macchina["sistema"], "il battito non porta la macchina")
    verifica(battiti[0]["stato"] == 204, "il battito ha avuto %s" % battiti[0]["stato"])

    verifica(attendi(amb.icone_tray, 30), "l'icona non è nel tray")
    verifica_tray(amb, agente, ICONA_NORMALE, "QOZ Account: tutto a posto", "collegato")
    verifica(agente.poll() is None, "l'agente è terminato")
    agente.kill()
    agente.wait(timeout=10)
    primo_server.kill()
    primo_server.wait(timeout=10)

    # --- second run: the server no longer knows the token -----------------------------
    avvia_server(amb, server, proxy)
    agente = amb.avvia_agente(stato=stato)
    verifica(attendi(lambda: (leggi_json(file_stato) or {}).get("problema") == "account", 30),
             "stato.json non registra il problema dell'account")
    battiti = proxy.richieste("/api/v1/battito")
    verifica(len(battiti) == 2 and battiti[-1]["stato"] == 401,
             "il secondo battito ha avuto %s" % [b["stato"] for b in battiti])
    s = leggi_json(file_stato)
    verifica(s["avvisato"] is True and s["problemaDalMs"] is not None,
             "stato.json dopo il 401: %s" % s)
    verifica(os.path.exists(token), "token.dat è sparito")
    verifica(attendi(amb.icone_tray, 30), "l'icona non è nel tray")
    verifica_tray(amb, agente, ICONA_AVVISO, "QOZ Account: accesso da rifare", "account")
    verifica(agente.poll() is None, "l'agente è terminato")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--riferimento":
        riferimento(sys.argv[2], sys.argv[3])
        return 0
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--agente", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--artefatti", required=True)
    argomenti = p.parse_args()
    argomenti.token = None
    try:
        with e2e.Ambiente(argomenti) as amb:
            caso_collegamento(amb, argomenti.server)
    except AssertionError as e:
        print("FALLITO collegamento: %s" % e, file=sys.stderr)
        return 1
    print("ok collegamento")
    return 0


if __name__ == "__main__":
    sys.exit(main())
