#!/usr/bin/env python3
"""The whole road end to end, on an agent built to trust the test release key: linking with
--collega against the development server (behind the recording proxy of collegamento_e2e.py),
the first heartbeat with the machine and the maker's programs, the release list, the automatic
pass through stand-in installers (the others first, the agent's own last), "Esci" from the tray
menu, and a restart whose first heartbeat reports the new versions."""

import argparse
import hashlib
import http.client
import json
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
from collegamento_e2e import Proxy, leggi_json, porta_libera  # noqa: E402
from e2e import attendi, verifica  # noqa: E402

EMAIL = "utente@example.com"
ARGOMENTI_INSTALLATORE = ["/S", "/UPDATE", "/R", "/ARGS", "--nascosto"]
ATTESA_DOPO_INSTALLAZIONE = 12  # seconds a started installation stays "in corso"

# Uninstall entry, display name, slug, version installed, version released. In the order of
# the automatic pass: by display name, the agent's own last.
PROGRAMMI = [
    ("QOZFoto", "QOZ Foto", "qoz-foto", "1.4.2", "1.5.0"),
    ("QOZMappe", "QOZ Mappe", "qoz-mappe", "3.1.0", "3.2.0"),
    ("QOZAccount", "QOZ Account", "qoz-account", "0.3.1", "0.4.0"),
]


# Seconds the restarted agent runs at least before "Esci" (--almeno).
ALMENO = 0.0


def registra(dati, voce, editore, nome, versione):
    """An uninstall entry as an installer leaves it: one file per value, no line end."""
    cartella = os.path.join(dati, "Corvanta", "Uninstall", voce)
    os.makedirs(cartella, exist_ok=True)
    for file, valore in (("Publisher", editore), ("DisplayName", nome),
                         ("DisplayVersion", versione)):
        with open(os.path.join(cartella, file), "w", encoding="utf-8") as f:
            f.write(valore)


def versione_registrata(dati, voce):
    try:
        with open(os.path.join(dati, "Corvanta", "Uninstall", voce, "DisplayVersion"),
                  encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def installatore(registro, voce, nome, slug, versione):
    """A stand-in installer: records the time, its own path and its arguments (one a line),
    appends its slug to the order of the runs, then registers the new version."""
    return ("#!/bin/sh\n"
            "# Stand-in installer of %(nome)s %(versione)s.\n"
            "r='%(registro)s'\n"
            "printf '%%s\\n' \"$(date +%%s.%%N)\" \"$0\" \"$@\" > \"$r/%(slug)s\"\n"
            "printf '%%s\\n' '%(slug)s' >> \"$r/ordine\"\n"
            "case \"$XDG_DATA_HOME\" in /*) dati=$XDG_DATA_HOME ;; *) dati=$HOME/.local/share ;;"
            " esac\n"
            "d=\"$dati/Corvanta/Uninstall/%(voce)s\"\n"
            "mkdir -p \"$d\" && printf 'Corvanta' > \"$d/Publisher\" &&\n"
            "  printf '%(nome)s' > \"$d/DisplayName\" &&\n"
            "  printf '%(versione)s' > \"$d/DisplayVersion\"\n"
            % {"registro": registro, "voce": voce, "nome": nome, "slug": slug,
               "versione": versione}).encode()


def esecuzioni(registro):
    """The installer runs so far: slugs in order, and per slug (time, path, arguments)."""
    try:
        with open(os.path.join(registro, "ordine"), encoding="utf-8") as f:
            ordine = f.read().split()
    except OSError:
        return [], {}
    dettagli = {}
    for slug in ordine:
        with open(os.path.join(registro, slug), encoding="utf-8") as f:
            righe = f.read().split("\n")[:-1]
        dettagli[slug] = (float(righe[0]), righe[1], righe[2:])
    return ordine, dettagli


def avvia_server(amb, server, proxy, *opzioni):
    """A development server behind the proxy, announcing the proxy's address."""
    porta = porta_libera()
    p = amb._avvia([server, "--porta", str(porta), "--indirizzo", proxy.base, *opzioni],
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    verifica(p.stdout.readline().decode().strip() == proxy.base, "il server non è partito")
    proxy.destinazione = "127.0.0.1:%d" % porta
    return p


def esci(amb, agente):
    """The tray menu's last item, "Esci"; gives the agent's exit code."""
    verifica(attendi(amb.icone_tray, 30), "l'icona non è nel tray")
    icona = amb.icone_tray()[-1]
    finestre = lambda: set(amb._finestre("--onlyvisible", "--class", "qoz-account"))
    prima = finestre()
    amb._xdotool("mousemove", "--window", str(icona), "8", "8", "click", "3")
    verifica(attendi(lambda: finestre() - prima, 10), "il menu del tray non si è aperto")
    amb._xdotool("key", "Up", "Return")
    try:
        codice = agente.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise AssertionError("l'agente non è terminato con \"Esci\"")
    verifica(attendi(lambda: len(amb.icone_tray()) == 0, 5), "l'icona è rimasta nel tray")
    return codice


def prodotti(battito):
    return json.loads(battito["corpo"])["prodotti"]


def caso_strada(amb, server):
    proxy = Proxy()
    try:
        esegui_caso(amb, server, proxy)
    except AssertionError:
        # What the agents wrote, to tell why.
        for p in amb.processi:
            if hasattr(p, "errori") and amb.errori_agente(p):
                print("errore standard dell'agente %d:\n%s" % (p.pid, amb.errori_agente(p)),
                      file=sys.stderr)
        raise
    finally:
        proxy.ferma()


def esegui_caso(amb, server, proxy):
    inizio = time.monotonic()
    stato = os.path.join(amb.tmp, "stato")
    dati = amb.env["XDG_DATA_HOME"]
    registro = os.path.join(amb.tmp, "installazioni")
    os.makedirs(registro)
    aperti = os.path.join(amb.tmp, "aperti.txt")
    cartella_bin = os.path.join(amb.tmp, "bin")
    os.makedirs(cartella_bin)
    with open(os.path.join(cartella_bin, "xdg-open"), "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % aperti)
    os.chmod(os.path.join(cartella_bin, "xdg-open"), 0o755)
    amb.env["PATH"] = cartella_bin + os.pathsep + amb.env["PATH"]
    for variabile in ("QOZ_SENZA_BROWSER", "QOZ_SENZA_INSTALLAZIONE"):
        amb.env.pop(variabile, None)
    amb.env["QOZ_URL"] = proxy.base
    amb.env["QOZ_INTERNET"] = "si"

    # The maker's programs, the agent among them, and one of another publisher.
    for voce, nome, _slug, installata, _nuova in PROGRAMMI:
        registra(dati, voce, "Corvanta S.r.l.", nome, installata)
    registra(dati, "Altro", "Altra Ditta", "QOZ Imitazione", "1.0")
    pubblicati = {}
    opzioni = []
    for voce, nome, slug, _installata, nuova in PROGRAMMI:
        byte = installatore(registro, voce, nome, slug, nuova)
        file = os.path.join(amb.tmp, "%s-setup" % slug)
        with open(file, "wb") as f:
            f.write(byte)
        pubblicati[slug] = byte
        opzioni += ["--rilascio", "%s:%s:%s" % (slug, nuova, file)]

    # --- first run: linking, heartbeat, automatic pass --------------------------------
    avvia_server(amb, server, proxy, *opzioni)
    agente = amb.avvia_agente("--collega", stato=stato)
    indirizzo = attendi(lambda: os.path.exists(aperti) and open(aperti).read().split(), 30)
    verifica(indirizzo, "il browser non è stato aperto (richieste: %s)" % proxy.registro)
    indirizzo = indirizzo[0]
    verifica(indirizzo.startswith(proxy.base + "/collega/"), "il browser ha aperto %s" % indirizzo)
    with urllib.request.urlopen(indirizzo, timeout=10) as r:
        verifica(re.search(r'id="codice">([^<]+)<', r.read().decode("utf-8")),
                 "la pagina di conferma non mostra il codice")
    verifica(attendi(lambda: proxy.richieste("/api/v1/collegamento/stato"), 15),
             "nessuna interrogazione dello stato")
    with urllib.request.urlopen(urllib.request.Request(indirizzo, data=b"", method="POST"),
                                timeout=10) as r:
        verifica("PC collegato" in r.read().decode("utf-8"), "la conferma non è riuscita")

    token = os.path.join(stato, "token.dat")
    verifica(attendi(lambda: os.path.exists(token), 15), "token.dat non è comparso")
    battiti = attendi(lambda: proxy.richieste("/api/v1/battito"), 15)
    verifica(battiti, "nessun battito dopo il collegamento")
    macchina = json.loads(proxy.richieste("/api/v1/collegamento")[0]["corpo"])
    corpo = json.loads(battiti[0]["corpo"])
    verifica(battiti[0]["stato"] == 204, "il battito ha avuto %s" % battiti[0]["stato"])
    verifica({k: corpo.get(k) for k in ("processore", "ramGb", "sistema")}
             == {k: macchina[k] for k in ("processore", "ramGb", "sistema")},
             "il battito porta %s, il collegamento %s" % (corpo, macchina))
    attesi = [{"slug": slug, "versione": installata}
              for _v, _n, slug, installata, _nuova in sorted(PROGRAMMI, key=lambda p: p[1])]
    verifica(corpo["prodotti"] == attesi,
             "il primo battito riporta %s invece di %s" % (corpo["prodotti"], attesi))

    # The release list the agent fetched, asked again with its own token: newer versions of
    # all three, each pointing at the installer served.
    elenchi = attendi(lambda: proxy.richieste("/api/v1/rilasci"), 10)
    verifica(elenchi and elenchi[0]["stato"] == 200, "elenco dei rilasci: %s" % elenchi)
    c = http.client.HTTPConnection(proxy.destinazione, timeout=10)
    try:
        c.request("GET", "/api/v1/rilasci", headers={"Authorization": elenchi[0]["autorizzazione"]})
        risposta = c.getresponse()
        elenco = json.loads(risposta.read())
    finally:
        c.close()
    offerti = {r["slug"]: r for r in elenco}
    for _v, _n, slug, installata, nuova in PROGRAMMI:
        verifica(slug in offerti and offerti[slug]["versione"] == nuova
                 and offerti[slug]["sha256"] == hashlib.sha256(pubblicati[slug]).hexdigest(),
                 "l'elenco dei rilasci non offre %s %s: %s" % (slug, nuova, elenco))

    # The automatic pass: one installer after the other, 12 s apart, the agent's own last.
    tre = attendi(lambda: len(esecuzioni(registro)[0]) >= 3, 3 * ATTESA_DOPO_INSTALLAZIONE + 20,
                  0.2)
    ordine, dettagli = esecuzioni(registro)
    verifica(tre, "installazioni eseguite: %s (richieste: %s)"
             % (ordine, [(v["percorso"], v["stato"]) for v in proxy.registro]))
    verifica(ordine == [p[2] for p in PROGRAMMI],
             "installazioni nell'ordine %s invece di %s" % (ordine, [p[2] for p in PROGRAMMI]))
    cartella = os.path.join(stato, "aggiornamenti")
    for _v, _n, slug, _installata, nuova in PROGRAMMI:
        _t, percorso, argomenti = dettagli[slug]
        nome_file = "%s-%s-setup.exe" % (slug, nuova)
        verifica(argomenti == ARGOMENTI_INSTALLATORE,
                 "l'installatore di %s ha avuto %s" % (slug, argomenti))
        verifica(os.path.realpath(percorso) == os.path.realpath(os.path.join(cartella, nome_file)),
                 "l'installatore di %s è partito da %s" % (slug, percorso))
        with open(os.path.join(cartella, nome_file), "rb") as f:
            verifica(f.read() == pubblicati[slug], "%s scaricato non è quello servito" % nome_file)
        scaricamenti = proxy.richieste("/rilasci/" + nome_file)
        verifica([s["stato"] for s in scaricamenti] == [200],
                 "%s scaricato %s" % (nome_file, [s["stato"] for s in scaricamenti]))
    tempi = [dettagli[p[2]][0] for p in PROGRAMMI]
    distanze = [b - a for a, b in zip(tempi, tempi[1:])]
    verifica(all(ATTESA_DOPO_INSTALLAZIONE - 0.5 <= d <= ATTESA_DOPO_INSTALLAZIONE + 5
                 for d in distanze), "installazioni distanti %s s" % distanze)
    for voce, _n, slug, _installata, nuova in PROGRAMMI:
        verifica(versione_registrata(dati, voce) == nuova,
                 "%s registrato alla versione %s" % (slug, versione_registrata(dati, voce)))
    verifica(versione_registrata(dati, "Altro") == "1.0", "il programma altrui è cambiato")

    s = leggi_json(os.path.join(stato, "stato.json")) or {}
    verifica(s.get("email") == EMAIL and s.get("problema") is None
             and s.get("ultimoContattoMs") is not None, "stato.json dopo il battito: %s" % s)
    verifica(agente.poll() is None, "l'agente è terminato durante gli aggiornamenti")
    amb.fotografa(e2e.attendi_finestra(amb)[0], "collegato.png")  # for a look, not compared
    codice = esci(amb, agente)
    verifica(codice == 0, "\"Esci\" ha terminato l'agente con %s" % codice)
    verifica(os.path.exists(token), "token.dat è sparito")
    print("collegamento, battito e aggiornamenti in %.1f s" % (time.monotonic() - inizio))

    # --- second run: the first heartbeat reports the new versions ---------------------
    prima = len(proxy.richieste("/api/v1/battito"))
    elenchi = len(proxy.richieste("/api/v1/rilasci"))
    riavvio = time.monotonic()
    agente = amb.avvia_agente(stato=stato)
    battiti = attendi(lambda: len(proxy.richieste("/api/v1/battito")) > prima
                      and proxy.richieste("/api/v1/battito"), 20)
    verifica(battiti, "nessun battito dopo il riavvio")
    nuovo = battiti[prima]
    verifica(nuovo["stato"] == 204, "il battito dopo il riavvio ha avuto %s" % nuovo["stato"])
    attesi = [{"slug": slug, "versione": nuova}
              for _v, _n, slug, _installata, nuova in sorted(PROGRAMMI, key=lambda p: p[1])]
    verifica(prodotti(nuovo) == attesi,
             "il battito dopo il riavvio riporta %s invece di %s" % (prodotti(nuovo), attesi))
    print("primo battito dopo il riavvio in %.1f s" % (nuovo["t"] - riavvio))
    # Nothing newer is left: the list fetched after it starts no installer, and the start
    # cleared the downloaded ones.
    verifica(attendi(lambda: len(proxy.richieste("/api/v1/rilasci")) > elenchi, 5),
             "nessun elenco dei rilasci dopo il riavvio")
    time.sleep(1)
    verifica(esecuzioni(registro)[0] == ordine, "un'installazione dopo il riavvio: %s"
             % esecuzioni(registro)[0])
    rimasti = os.listdir(cartella) if os.path.isdir(cartella) else []
    verifica(not rimasti, "gli installatori scaricati sono rimasti: %s" % rimasti)
    # A long run (the sanitizer build asks for one): the monitor and the page keep working.
    while time.monotonic() - riavvio < ALMENO:
        verifica(agente.poll() is None, "l'agente è terminato da solo con %s" % agente.poll())
        time.sleep(1)
    codice = esci(amb, agente)
    verifica(codice == 0, "\"Esci\" dopo il riavvio ha terminato l'agente con %s" % codice)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--agente", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--artefatti", required=True)
    p.add_argument("--almeno", type=float, default=0,
                   help="seconds the restarted agent runs at least before \"Esci\"")
    argomenti = p.parse_args()
    argomenti.token = None
    global ALMENO
    ALMENO = argomenti.almeno
    inizio = time.monotonic()
    try:
        with e2e.Ambiente(argomenti) as amb:
            caso_strada(amb, argomenti.server)
        rimasti = [p for p, prima in amb.socket if e2e.impronta(p) == prima]
        verifica(not rimasti, "rimasti dopo la fine dei server: %s" % rimasti)
    except AssertionError as e:
        print("FALLITO strada: %s" % e, file=sys.stderr)
        return 1
    print("ok strada in %.1f s" % (time.monotonic() - inizio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
