#!/usr/bin/env python3
"""The real agent end to end: its own Xvfb display, a private D-Bus session bus and a tray host
(trayer; for one case a StatusNotifierWatcher too), with HOME, the XDG folders and the state in a temporary folder. One case per run."""

import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITOLO = "QOZ Account"
IDENTIFICATORE = "example.qoz.Account"
CLASSE = "Qoz-account"  # WM_CLASS as GTK derives it from the program's name


def attendi(condizione, limite=15.0, passo=0.1):
    """Polls until the condition gives a true value or the limit passes; gives the last value."""
    fine = time.monotonic() + limite
    while True:
        valore = condizione()
        if valore or time.monotonic() >= fine:
            return valore
        time.sleep(passo)


def impronta(percorso):
    """What tells one file from a later one at the same path; None when there is none."""
    try:
        st = os.stat(percorso)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_ctime_ns)


class X11:
    """The few libX11 calls that the command-line tools lack: a window-manager close request."""

    class _Messaggio(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("l", ctypes.c_long * 5)]

    def __init__(self, display, limite=15.0):
        """Connects as soon as the server accepts clients, within the limit."""
        self._x = ctypes.CDLL("libX11.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                       ctypes.c_void_p]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._d = attendi(lambda: self._x.XOpenDisplay(display.encode()), limite, 0.02)
        if not self._d:
            raise RuntimeError("display %s non raggiungibile" % display)

    def richiedi_chiusura(self, finestra):
        evento = (ctypes.c_long * 24)()
        m = X11._Messaggio.from_buffer(evento)
        m.type = 33  # ClientMessage
        m.send_event = 1
        m.display = self._d
        m.window = finestra
        m.message_type = self._x.XInternAtom(self._d, b"WM_PROTOCOLS", 0)
        m.format = 32
        m.l[0] = self._x.XInternAtom(self._d, b"WM_DELETE_WINDOW", 0)
        m.l[1] = 0  # CurrentTime
        self._x.XSendEvent(self._d, finestra, 0, 0, ctypes.addressof(evento))
        self._x.XFlush(self._d)

    def chiudi(self):
        self._x.XCloseDisplay(self._d)


class Ambiente:
    def __init__(self, argomenti):
        self.agente = argomenti.agente
        self.token = argomenti.token
        self.osservatore = getattr(argomenti, "osservatore", None)
        self.artefatti = argomenti.artefatti
        self.processi = []
        self.socket = []  # what the servers leave in /tmp unless they end cleanly
        self.file_aperti = []
        self.tmp = tempfile.mkdtemp(prefix="qoz-e2e-")
        self.env = {}

    # --- set-up and clean-up ---------------------------------------------------------

    def __enter__(self):
        try:
            return self._prepara()
        except BaseException:
            self.__exit__()
            raise

    def _prepara(self):
        lettura, scrittura = os.pipe()
        # -noreset: a server left by its last client resets, and refuses clients meanwhile.
        xvfb = self._avvia(["Xvfb", "-displayfd", str(scrittura), "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(scrittura,),
                           stderr=subprocess.DEVNULL)
        os.close(scrittura)
        numero = b""
        while not numero.endswith(b"\n"):
            pezzo = os.read(lettura, 16)
            if not pezzo:
                raise RuntimeError("Xvfb non è partito (%s)" % xvfb.poll())
            numero += pezzo
        os.close(lettura)
        self.display = ":" + numero.decode().strip()

        bus = self._avvia(["dbus-daemon", "--session", "--nofork", "--print-address"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        indirizzo = bus.stdout.readline().decode().strip()
        if not indirizzo:
            raise RuntimeError("dbus-daemon non è partito")
        # By inode and change time: once ours has gone, another test's server may take the
        # same display, and the file system may give its socket the same inode.
        percorsi = ["/tmp/.X11-unix/X" + self.display[1:]]
        percorsi += re.findall(r"(?:^|[:,;])path=([^,;]+)", indirizzo)
        self.socket = [(p, impronta(p)) for p in percorsi if os.path.exists(p)]

        casa = os.path.join(self.tmp, "casa")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": indirizzo,
            "HOME": casa,
            "XDG_CONFIG_HOME": os.path.join(casa, ".config"),
            "XDG_DATA_HOME": os.path.join(casa, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(casa, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "run"),
            "XDG_CONFIG_DIRS": os.path.join(self.tmp, "xdg"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "QOZ_URL": "http://127.0.0.1:9",
            "QOZ_INTERNET": "no",
            "QOZ_SENZA_BROWSER": "1",
            "QOZ_SENZA_INSTALLAZIONE": "1",
        }
        if os.geteuid() == 0:
            self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(casa)

        # The display number comes a moment before the server takes clients: the tray host
        # starts once a connection of ours is open (and kept, for the close requests).
        self.x = X11(self.display)
        self.trayer = self._avvia(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                   "request", "--height", "32", "--SetDockType", "true",
                                   "--transparent", "false", "--expand", "true"],
                                  env=self.env)
        self.finestra_trayer = attendi(lambda: self._finestre("--name", "^panel$"), 30)
        if not self.finestra_trayer:
            raise RuntimeError("trayer non ha aperto la sua finestra (%s)" % self.trayer.poll())
        self.finestra_trayer = self.finestra_trayer[0]
        return self

    def __exit__(self, *_eccezione):
        if hasattr(self, "x"):
            self.x.chiudi()
        # Last started, first ended; SIGTERM lets Xvfb and dbus-daemon remove their sockets
        # and lock files, SIGKILL ends what is left of the process group.
        for p in reversed(self.processi):
            for segnale, attesa in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
                try:
                    os.killpg(p.pid, segnale)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=attesa)
                    break
                except subprocess.TimeoutExpired:
                    pass
            try:
                os.killpg(p.pid, signal.SIGKILL)  # helpers left in the group
            except ProcessLookupError:
                pass
        for f in self.file_aperti:
            f.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _avvia(self, comando, **opzioni):
        opzioni.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(comando, start_new_session=True, **opzioni)
        self.processi.append(p)
        return p

    # --- the agent ---------------------------------------------------------------------

    def avvia_agente(self, *argomenti, stato=None):
        """Starts a copy of the agent; its standard error goes to errori_agente(copy)."""
        env = dict(self.env)
        if stato is not None:
            env["QOZ_STATO"] = stato
        errori = open(os.path.join(self.tmp, "agente-%d.err" % len(self.processi)), "w+b")
        self.file_aperti.append(errori)
        p = self._avvia([self.agente, *argomenti], env=env, stderr=errori)
        p.errori = errori
        return p

    @staticmethod
    def errori_agente(agente):
        """What the agent's own process wrote: GLib's messages name the program; its web
        processes, which share the stream, name themselves (WebKitWebProcess)."""
        agente.errori.flush()
        agente.errori.seek(0)
        testo = agente.errori.read().decode(errors="replace")
        righe = [r for r in testo.splitlines() if r.strip()]
        return "\n".join(r for r in righe
                         if "(WebKitWebProcess:" not in r and "(WebKitNetworkProcess:" not in r)

    def collega(self, stato=None):
        env = dict(self.env)
        if stato is not None:
            env["QOZ_STATO"] = stato
        subprocess.run([self.token, "token-e2e"], env=env, check=True, timeout=10)

    # --- X queries ---------------------------------------------------------------------

    def _xdotool(self, *argomenti):
        r = subprocess.run(["xdotool", *argomenti], env={"DISPLAY": self.display},
                           capture_output=True, text=True, timeout=10)
        return r.stdout

    def _finestre(self, *criteri):
        return [int(x) for x in self._xdotool("search", *criteri).split()]

    def finestre_visibili(self):
        """The agents' visible windows: top-level ones (the tray icons, which bear the product's
        name too, live inside the tray host's window) with the title, in one query, and of
        those the ones of the agent's class (fixed for a window before it is ever shown)."""
        return [w for w in self._finestre("--onlyvisible", "--maxdepth", "1", "--name",
                                          "^%s$" % re.escape(TITOLO))
                if self.classe(w) == CLASSE]

    def classe(self, finestra):
        testo = subprocess.run(["xprop", "-id", str(finestra), "WM_CLASS"],
                               env={"DISPLAY": self.display}, capture_output=True, text=True,
                               timeout=10).stdout
        trovata = re.search(r'= "[^"]*", "([^"]*)"', testo)
        return trovata.group(1) if trovata else None

    def dimensioni(self, finestra):
        testo = subprocess.run(["xwininfo", "-id", str(finestra)], env={"DISPLAY": self.display},
                               capture_output=True, text=True, timeout=10).stdout
        return (int(re.search(r"Width: (\d+)", testo).group(1)),
                int(re.search(r"Height: (\d+)", testo).group(1)))

    def icone_tray(self):
        """The agents' tray icons embedded in the tray host, as windows of the tray's tree."""
        testo = subprocess.run(["xwininfo", "-tree", "-id", str(self.finestra_trayer)],
                               env={"DISPLAY": self.display}, capture_output=True, text=True,
                               timeout=10).stdout
        return [int(x, 16) for x in re.findall(r"^\s+(0x[0-9a-f]+) \"%s\"" % re.escape(TITOLO),
                                                 testo, re.M)]

    def fotografa(self, finestra, nome):
        os.makedirs(self.artefatti, exist_ok=True)
        percorso = os.path.join(self.artefatti, nome)
        subprocess.run(["import", "-window", str(finestra), percorso], env={"DISPLAY": self.display},
                       check=True, timeout=20)
        return percorso

    def colori(self, percorso):
        r = subprocess.run(["identify", "-format", "%k", percorso], capture_output=True, text=True,
                           timeout=20)
        return int(r.stdout.strip() or 0)


# --- the cases ----------------------------------------------------------------------------


def verifica(condizione, messaggio):
    if not condizione:
        raise AssertionError(messaggio)


def attendi_finestra(amb, quante=1, limite=30):
    finestre = attendi(lambda: len(amb.finestre_visibili()) >= quante and amb.finestre_visibili(),
                       limite)
    verifica(finestre, "nessuna finestra \"%s\" visibile" % TITOLO)
    return finestre


def caso_finestra(amb):
    """A start without flags on an unlinked PC shows the window, 520 x 340, and the tray icon."""
    verifica(len(amb.icone_tray()) == 0, "il tray ha già un'icona prima dell'avvio")
    agente = amb.avvia_agente()
    finestra = attendi_finestra(amb)[0]
    verifica(amb.dimensioni(finestra) == (520, 340),
             "dimensioni interne %s invece di (520, 340)" % (amb.dimensioni(finestra),))
    verifica(attendi(lambda: amb.icone_tray()), "l'icona non è nel tray")
    voce = os.path.join(amb.tmp, "xdg", "autostart", IDENTIFICATORE + ".desktop")
    verifica(os.path.exists(voce), "la voce di avvio automatico non è stata scritta")
    with open(voce, encoding="utf-8") as f:
        verifica("\nExec=%s --nascosto\n" % os.path.realpath(amb.agente) in f.read(),
                 "la voce di avvio automatico non avvia il programma con --nascosto")
    # The picture once the page has painted (more than a handful of colours).
    verifica(attendi(lambda: amb.colori(amb.fotografa(finestra, "finestra.png")) > 16, 20),
             "la pagina non si è disegnata")
    verifica(agente.poll() is None, "l'agente è terminato")
    # A healthy start beside a tray host prints nothing (no GTK warning or critical).
    verifica(amb.errori_agente(agente) == "",
             "l'agente ha scritto sull'errore standard: %r" % amb.errori_agente(agente))


def caso_chiusura(amb):
    """A close request hides the window; the agent lives on."""
    agente = amb.avvia_agente()
    finestra = attendi_finestra(amb)[0]
    amb.x.richiedi_chiusura(finestra)
    verifica(attendi(lambda: not amb.finestre_visibili(), 10) is True,
             "la finestra è ancora visibile dopo la richiesta di chiusura")
    time.sleep(0.5)
    verifica(agente.poll() is None, "l'agente è terminato con la finestra")
    verifica(amb.icone_tray(), "l'icona ha lasciato il tray")


def caso_nascosto_collegato(amb):
    """--nascosto on a linked PC: tray icon, no window; on an unlinked PC the window shows."""
    amb.collega()
    agente = amb.avvia_agente("--nascosto")
    verifica(attendi(amb.icone_tray, 30), "l'icona non è nel tray")
    time.sleep(1)  # the setup step would have shown the window by now
    verifica(not amb.finestre_visibili(), "la finestra è visibile in un avvio nascosto collegato")
    verifica(agente.poll() is None, "l'agente è terminato")
    verifica(amb.errori_agente(agente) == "",
             "l'agente ha scritto sull'errore standard: %r" % amb.errori_agente(agente))
    # A copy of its own on an unlinked state folder shows its window despite "--nascosto".
    amb.avvia_agente("--nascosto", stato=os.path.join(amb.tmp, "non-collegato"))
    attendi_finestra(amb)


def caso_seconda_istanza(amb):
    """A second start hands over and ends with 0; the first copy shows its window."""
    amb.collega()
    primo = amb.avvia_agente("--nascosto")
    verifica(attendi(amb.icone_tray, 30), "l'icona non è nel tray")
    verifica(not amb.finestre_visibili(), "la finestra è visibile prima del secondo avvio: %s"
             % [amb.dimensioni(w) for w in amb.finestre_visibili()])
    inizio = time.monotonic()
    secondo = amb.avvia_agente("--nascosto")
    try:
        codice = secondo.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise AssertionError("il secondo avvio non è terminato")
    print("consegna alla prima copia in %.2f s" % (time.monotonic() - inizio))
    verifica(codice == 0, "il secondo avvio è terminato con %s" % codice)
    attendi_finestra(amb)
    verifica(len(amb.finestre_visibili()) == 1, "più di una finestra")
    verifica(len(amb.icone_tray()) == 1, "il secondo avvio ha lasciato un'icona nel tray")
    verifica(primo.poll() is None, "la prima copia è terminata")


def caso_seconda_copia_con_stato(amb):
    """With QOZ_STATO set a second start runs as a copy of its own."""
    stato1, stato2 = os.path.join(amb.tmp, "stato1"), os.path.join(amb.tmp, "stato2")
    primo = amb.avvia_agente(stato=stato1)
    attendi_finestra(amb)
    secondo = amb.avvia_agente(stato=stato2)
    attendi_finestra(amb, quante=2)
    verifica(primo.poll() is None and secondo.poll() is None, "una delle copie è terminata")
    voce = os.path.join(amb.tmp, "xdg", "autostart", IDENTIFICATORE + ".desktop")
    verifica(not os.path.exists(voce), "con QOZ_STATO l'avvio automatico è stato applicato")


def caso_esci(amb):
    """The tray menu's "Esci" ends the agent with 0."""
    agente = amb.avvia_agente()
    attendi_finestra(amb)
    verifica(attendi(amb.icone_tray, 30), "l'icona non è nel tray")
    icona = amb.icone_tray()[-1]
    finestre = lambda: set(amb._finestre("--onlyvisible", "--class", "qoz-account"))
    prima = finestre()
    # Right button on the icon opens the menu; its last item is "Esci".
    amb._xdotool("mousemove", "--window", str(icona), "8", "8", "click", "3")
    verifica(attendi(lambda: finestre() - prima, 10), "il menu del tray non si è aperto")
    amb._xdotool("key", "Up", "Return")
    try:
        codice = agente.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise AssertionError("l'agente non è terminato con \"Esci\"")
    verifica(codice == 0, "\"Esci\" ha terminato l'agente con %s" % codice)
    verifica(attendi(lambda: len(amb.icone_tray()) == 0, 5), "l'icona è rimasta nel tray")


def caso_status_notifier(amb):
    """A panel with a StatusNotifierWatcher: the icon is an item on the bus instead of the XEmbed
    icon, with the tooltip of the state; Activate shows the window; the menu's "Esci" ends the
    agent with 0."""
    registro = os.path.join(amb.tmp, "osservatore.txt")
    with open(registro, "w", encoding="utf-8") as uscita:
        osservatore = amb._avvia([amb.osservatore], env=amb.env, stdout=uscita)
    righe = lambda: open(registro, encoding="utf-8").read().split("\n")[:-1]
    verifica(attendi(lambda: righe() == ["pronto"], 10), "l'osservatore non è partito (%s)"
             % osservatore.poll())
    agente = amb.avvia_agente()
    finestra = attendi_finestra(amb)[0]
    verifica(attendi(lambda: len(righe()) > 1, 15), "l'icona non si è registrata")
    mittente, servizio = righe()[1].split(" ", 1)
    destinazione, percorso = ((mittente, servizio) if servizio.startswith("/")
                              else (servizio, "/StatusNotifierItem"))

    def gdbus(percorso_oggetto, metodo, *argomenti):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", destinazione, "--object-path",
                            percorso_oggetto, "--method", metodo, "--", *argomenti],
                           env=amb.env, capture_output=True, text=True, timeout=10)
        return r.stdout if r.returncode == 0 else "errore: " + r.stderr

    def proprieta(nome):
        return gdbus(percorso, "org.freedesktop.DBus.Properties.Get",
                     "org.kde.StatusNotifierItem", nome)

    verifica(attendi(lambda: "QOZ Account: da collegare" in proprieta("ToolTip"), 10),
             "tooltip dell'item: %s" % proprieta("ToolTip"))
    verifica(not amb.icone_tray(), "c'è anche l'icona XEmbed nel tray")
    amb.x.richiedi_chiusura(finestra)
    verifica(attendi(lambda: not amb.finestre_visibili(), 10) is True, "la finestra non si chiude")
    gdbus(percorso, "org.kde.StatusNotifierItem.Activate", "0", "0")
    attendi_finestra(amb, limite=10)

    menu = re.search(r"'(/[^']*)'", proprieta("Menu"))
    verifica(menu, "l'item non ha menu: %s" % proprieta("Menu"))
    layout = gdbus(menu.group(1), "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
    esci = re.search(r"\((\d+), \{[^{}]*'label': <'Esci'>", layout)
    verifica(esci, "nessuna voce \"Esci\" nel menu: %s" % layout)
    # The answer may be lost as the agent ends: only the exit counts.
    gdbus(menu.group(1), "com.canonical.dbusmenu.Event", esci.group(1), "clicked", "<0>", "0")
    try:
        codice = agente.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise AssertionError("l'agente non è terminato con \"Esci\"")
    verifica(codice == 0, "\"Esci\" ha terminato l'agente con %s" % codice)


CASI = {nome[len("caso_"):]: f for nome, f in globals().items() if nome.startswith("caso_")}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--agente", required=True)
    p.add_argument("--token", required=True)
    p.add_argument("--osservatore", required=True)
    p.add_argument("--artefatti", required=True)
    p.add_argument("--caso", required=True, choices=sorted(CASI))
    argomenti = p.parse_args()
    try:
        with Ambiente(argomenti) as amb:
            CASI[argomenti.caso](amb)
        rimasti = [p for p, prima in amb.socket if impronta(p) == prima]
        verifica(not rimasti, "rimasti dopo la fine dei server: %s" % rimasti)
    except AssertionError as e:
        print("FALLITO %s: %s" % (argomenti.caso, e), file=sys.stderr)
        return 1
    print("ok %s" % argomenti.caso)
    return 0


if __name__ == "__main__":
    sys.exit(main())
