#!/usr/bin/env python3
"""The window benchmarks, the agent against bench/minimo (one 520 x 340 GTK window with a
small page in a web view), both alike under Xvfb with a private D-Bus session and a tray host:

  riposo  idle with the window shown, then hidden (a close request): CPU time, wake-ups
          (voluntary + involuntary context switches of every thread) and PSS of the whole
          process tree (the program and WebKit's web and network processes), unlinked and
          linked (token.dat from qoz-e2e-token, heartbeats answered by qoz-bench-server)
  avvio   from exec to the window mapped, and to its page painted (more than 16 colours in
          the window's picture)

The two programs take turns in every round."""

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

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tabella  # noqa: E402

TOKEN = "token-del-banco-finestra-0123456789"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def attendi(condizione, limite=30.0, passo=0.02):
    fine = time.monotonic() + limite
    while True:
        valore = condizione()
        if valore or time.monotonic() >= fine:
            return valore
        time.sleep(passo)


# --- the process tree -----------------------------------------------------------------------

def figli_di():
    figli = {}
    for voce in os.listdir("/proc"):
        if not voce.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % voce) as f:
                testo = f.read()
        except OSError:
            continue
        ppid = int(testo[testo.rindex(")") + 2:].split()[1])
        figli.setdefault(ppid, []).append(int(voce))
    return figli


def albero(pid):
    figli = figli_di()
    tutti, da_vedere = [], [pid]
    while da_vedere:
        p = da_vedere.pop()
        tutti.append(p)
        da_vedere.extend(figli.get(p, []))
    return tutti


def misura_albero(pid):
    """Per thread of the tree, (process name, thread name) -> (CPU ns from schedstat, context
    switches); and the tree's PSS in bytes. A thread that ends between two readings takes its
    figures with it: the deltas leave it out."""
    fili, pss, privata = {}, 0, 0
    for p in albero(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                nome = f.read().strip()
            for tid in os.listdir("/proc/%d/task" % p):
                base = "/proc/%d/task/%s/" % (p, tid)
                with open(base + "schedstat") as f:
                    cpu = int(f.read().split()[0])
                cambi = 0
                with open(base + "status") as f:
                    for riga in f:
                        if riga.startswith(("voluntary_ctxt_switches",
                                            "nonvoluntary_ctxt_switches")):
                            cambi += int(riga.split()[1])
                with open(base + "comm") as f:
                    fili[int(tid)] = (nome, f.read().strip(), cpu, cambi)
            with open("/proc/%d/smaps_rollup" % p) as f:
                for riga in f:
                    if riga.startswith("Pss:"):
                        pss += int(riga.split()[1]) * 1024
                    elif riga.startswith(("Private_Clean:", "Private_Dirty:")):
                        privata += int(riga.split()[1]) * 1024
        except (OSError, ValueError, IndexError):
            continue
    # PSS shares pages with whatever else maps the same libraries at the time (another WebKit
    # program on the machine lowers it); the private memory does not depend on that.
    return fili, (pss, privata)


def differenza(prima, dopo):
    """CPU seconds and switches between two readings, in total and by process and thread."""
    cpu = cambi = 0
    dettaglio = {}
    for tid, (nome, filo, c1, s1) in dopo.items():
        _, _, c0, s0 = prima.get(tid, (nome, filo, 0, 0))
        cpu += (c1 - c0) / 1e9
        cambi += s1 - s0
        chiave = "%s/%s" % (nome, filo)
        d = dettaglio.setdefault(chiave, [0.0, 0])
        d[0] += (c1 - c0) / 1e9
        d[1] += s1 - s0
    return cpu, cambi, dettaglio


# --- X ----------------------------------------------------------------------------------------

class X11:
    """A window-manager close request, which the command-line tools cannot send."""

    class _Messaggio(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("l", ctypes.c_long * 5)]

    def __init__(self, display):
        self._x = ctypes.CDLL("libX11.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XInternAtom.restype = ctypes.c_ulong
        self._x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                       ctypes.c_void_p]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._d = self._x.XOpenDisplay(display.encode())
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
        self._x.XSendEvent(self._d, finestra, 0, 0, ctypes.addressof(evento))
        self._x.XFlush(self._d)

    def chiudi(self):
        self._x.XCloseDisplay(self._d)


class Ambiente:
    """Xvfb, D-Bus, trayer, a temporary HOME, and the development server for linked runs."""

    def __init__(self, a):
        self.a = a
        self.processi = []
        self.tmp = tempfile.mkdtemp(prefix="qoz-banco-finestra-")

    def __enter__(self):
        lettura, scrittura = os.pipe()
        self._avvia(["Xvfb", "-displayfd", str(scrittura), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"], pass_fds=(scrittura,), stderr=subprocess.DEVNULL)
        os.close(scrittura)
        numero = b""
        while not numero.endswith(b"\n"):
            pezzo = os.read(lettura, 16)
            if not pezzo:
                raise RuntimeError("Xvfb non è partito")
            numero += pezzo
        os.close(lettura)
        self.display = ":" + numero.decode().strip()
        bus = self._avvia(["dbus-daemon", "--session", "--nofork", "--print-address"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        indirizzo_bus = bus.stdout.readline().decode().strip()
        self.server = self._avvia([self.a.server, TOKEN], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.base = self.server.stdout.readline().decode().strip()
        if not self.base:
            raise RuntimeError("qoz-bench-server non è partito")
        self.env_base = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": indirizzo_bus,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "QOZ_URL": self.base,
            "QOZ_INTERNET": "si",
            "QOZ_SENZA_BROWSER": "1",
            "QOZ_SENZA_INSTALLAZIONE": "1",
        }
        if os.geteuid() == 0:
            self.env_base["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        if shutil.which("trayer"):
            self._avvia(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                         "--height", "32", "--SetDockType", "true", "--transparent", "false",
                         "--expand", "true"], env=self.env_casa("trayer"),
                        stderr=subprocess.DEVNULL)
        self.x = X11(self.display)
        return self

    def __exit__(self, *_):
        if hasattr(self, "x"):
            self.x.chiudi()
        for p in reversed(self.processi):
            termina(p)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _avvia(self, comando, **opzioni):
        opzioni.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(comando, start_new_session=True, **opzioni)
        self.processi.append(p)
        return p

    def env_casa(self, nome, collegato=False):
        """The environment of one run: a fresh HOME, XDG folders and state folder."""
        casa = tempfile.mkdtemp(prefix=nome + "-", dir=self.tmp)
        env = dict(self.env_base)
        env.update({
            "HOME": casa,
            "XDG_CONFIG_HOME": os.path.join(casa, ".config"),
            "XDG_DATA_HOME": os.path.join(casa, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(casa, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(casa, "run"),
            "XDG_CONFIG_DIRS": os.path.join(casa, "xdg"),
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        if not self.a.senza_qoz_stato:
            env["QOZ_STATO"] = os.path.join(casa, "stato")
        if collegato:
            subprocess.run([self.a.token, TOKEN], env=env, check=True, timeout=10)
        return env

    def finestre(self, pid):
        """The program's visible 520 x 340 windows (the tray icon is not one)."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                           env={"DISPLAY": self.display}, capture_output=True, text=True,
                           timeout=10)
        risultato = []
        for w in r.stdout.split():
            testo = subprocess.run(["xwininfo", "-id", w], env={"DISPLAY": self.display},
                                   capture_output=True, text=True, timeout=10).stdout
            if re.search(r"Width: 520\b", testo) and re.search(r"Height: 340\b", testo) and \
                    "IsViewable" in testo:
                risultato.append(int(w))
        return risultato

    def dipinta(self, finestra):
        """Whether the window's picture holds more than 16 colours (text has been drawn)."""
        r = subprocess.run(["import", "-window", str(finestra), "-depth", "8", "rgb:-"],
                           env={"DISPLAY": self.display}, capture_output=True, timeout=20)
        byte = r.stdout
        colori = set()
        for i in range(0, len(byte) - 2, 3 * 7):
            colori.add(byte[i:i + 3])
            if len(colori) > 16:
                return True
        return False


def termina(p):
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass


# --- the runs ---------------------------------------------------------------------------------

def avvia(amb, programma, collegato):
    env = amb.env_casa(os.path.basename(programma), collegato)
    inizio = time.monotonic()
    p = amb._avvia([programma], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p, inizio


def avvio(amb, programma, collegato):
    """Seconds from exec to the window mapped and to its page painted."""
    p, inizio = avvia(amb, programma, collegato)
    try:
        finestre = attendi(lambda: amb.finestre(p.pid), 60, 0.005)
        if not finestre:
            raise RuntimeError("%s: nessuna finestra" % programma)
        mappata = time.monotonic() - inizio
        if not attendi(lambda: amb.dipinta(finestre[0]), 60, 0.0):
            raise RuntimeError("%s: la pagina non si è disegnata" % programma)
        return mappata, time.monotonic() - inizio
    finally:
        termina(p)


def riposo(amb, programma, collegato, durata, assestamento):
    """(cpu s, switches, pss) shown and hidden, each over `durata` seconds."""
    p, _ = avvia(amb, programma, collegato)
    try:
        finestre = attendi(lambda: amb.finestre(p.pid), 60)
        if not finestre or not attendi(lambda: amb.dipinta(finestre[0]), 60):
            raise RuntimeError("%s: la finestra non si è disegnata" % programma)
        time.sleep(assestamento)
        esiti = {}
        for modo in ("mostrata", "nascosta"):
            if modo == "nascosta":
                amb.x.richiedi_chiusura(finestre[0])
                if not attendi(lambda: not amb.finestre(p.pid), 10):
                    raise RuntimeError("%s: la finestra non si è nascosta" % programma)
                time.sleep(assestamento)
            prima, _ = misura_albero(p.pid)
            time.sleep(durata)
            dopo, pss = misura_albero(p.pid)
            if p.poll() is not None:
                raise RuntimeError("%s è terminato" % programma)
            cpu, cambi, dettaglio = differenza(prima, dopo)
            esiti[modo] = (cpu, cambi, pss[0], dettaglio, pss[1])
        return esiti
    finally:
        termina(p)


def main():
    qui = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--cartella", required=True, help="the build folder")
    p.add_argument("--durata", type=float, default=20.0,
                   help="seconds measured in each idle state (default 20; use 120 or more for "
                        "the real figures)")
    p.add_argument("--assestamento", type=float, default=5.0,
                   help="seconds left to settle after the page paints and after hiding")
    p.add_argument("--giri", type=int, default=3, help="rounds of each comparison")
    p.add_argument("--solo", action="append", choices=["riposo", "avvio"])
    p.add_argument("--senza-qoz-stato", action="store_true",
                   help="state in the temporary XDG data folder instead of QOZ_STATO (the "
                        "monitor then wakes every 30 s instead of every 2 s)")
    p.add_argument("--dettaglio", action="store_true",
                   help="also print the threads that woke most in the last round")
    a = p.parse_args()
    a.agente = os.path.join(a.cartella, "qoz-account")
    a.minimo = os.path.join(a.cartella, "bench", "qoz-bench-minimo")
    a.server = os.path.join(a.cartella, "bench", "qoz-bench-server")
    a.token = os.path.join(a.cartella, "tests", "e2e", "qoz-e2e-token")
    scelti = a.solo or ["avvio", "riposo"]
    del qui

    with Ambiente(a) as amb:
        if "avvio" in scelti:
            for collegato in (False, True):
                nome = "collegato" if collegato else "non collegato"
                tabella.intestazione("4. avvio (%s): dall'exec alla finestra mappata e dipinta, "
                                     "contro bench/minimo" % nome)
                avvio(amb, a.agente, collegato)  # warm-up of the caches, not counted
                avvio(amb, a.minimo, collegato)
                misure = {a.agente: [], a.minimo: []}
                for _ in range(a.giri):
                    for programma in (a.agente, a.minimo):
                        misure[programma].append(avvio(amb, programma, collegato))
                tabella.confronta("avvio %s: finestra mappata" % nome, "s",
                                  [m[0] for m in misure[a.agente]], [m[0] for m in misure[a.minimo]],
                                  obiettivo=1.1)
                tabella.confronta("avvio %s: pagina dipinta" % nome, "s",
                                  [m[1] for m in misure[a.agente]], [m[1] for m in misure[a.minimo]],
                                  obiettivo=1.1)
        if "riposo" in scelti:
            for collegato in (False, True):
                nome = "collegato" if collegato else "non collegato"
                tabella.intestazione("3. a riposo (%s), %g s per stato, albero dei processi "
                                     "contro bench/minimo" % (nome, a.durata))
                misure = {a.agente: [], a.minimo: []}
                for _ in range(a.giri):
                    for programma in (a.agente, a.minimo):
                        misure[programma].append(riposo(amb, programma, collegato, a.durata,
                                                        a.assestamento))
                for modo in ("mostrata", "nascosta"):
                    ag = [m[modo] for m in misure[a.agente]]
                    mi = [m[modo] for m in misure[a.minimo]]
                    if a.dettaglio:
                        for etichetta, x in (("agente", ag[-1]), ("minimo", mi[-1])):
                            fili = sorted(x[3].items(), key=lambda v: -v[1][1])
                            print("   %s, i fili più svegli: %s" % (etichetta, "; ".join(
                                "%s %d risvegli %.0f ms" % (k, v[1], v[0] * 1e3)
                                for k, v in fili[:6])))
                    tabella.confronta("%s, finestra %s: CPU al minuto" % (nome, modo), "s",
                                      [x[0] * 60 / a.durata for x in ag],
                                      [x[0] * 60 / a.durata for x in mi], obiettivo=1.1)
                    tabella.confronta("%s, finestra %s: risvegli al minuto" % (nome, modo), "",
                                      [x[1] * 60 / a.durata for x in ag],
                                      [x[1] * 60 / a.durata for x in mi], obiettivo=1.1)
                    tabella.confronta("%s, finestra %s: PSS" % (nome, modo), "B",
                                      [x[2] for x in ag], [x[2] for x in mi], obiettivo=1.1)
                    tabella.confronta("%s, finestra %s: memoria privata" % (nome, modo), "B",
                                      [x[4] for x in ag], [x[4] for x in mi], obiettivo=1.1)


if __name__ == "__main__":
    main()
