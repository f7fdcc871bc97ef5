"""Printing a benchmark's figures: the agent's beside its baseline from the same run, min and
median over the runs, and the ratio of the medians (and of the minima) against the target."""

import statistics

_righe = []


def _fmt(valore, unita):
    if unita == "B":
        for nome, passo in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
            if abs(valore) >= passo:
                return "%.2f %s" % (valore / passo, nome)
        return "%d B" % valore
    if unita == "B/s":
        return "%.1f MiB/s" % (valore / (1 << 20))
    if unita == "s":
        for nome, passo in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
            if abs(valore) >= passo:
                return "%.3g %s" % (valore / passo, nome)
        return "%.3g ns" % (valore * 1e9)
    return "%.4g %s" % (valore, unita)


def confronta(nome, unita, agente, base, obiettivo=None, almeno=False):
    """One line: agent and baseline as min / median, ratio agent/baseline of the medians, and
    whether it meets the target (at most `obiettivo`, or at least it when `almeno`)."""
    if not agente or not base:
        print("%-44s  (nessuna misura)" % nome, flush=True)
        return
    am, amed = min(agente), statistics.median(agente)
    bm, bmed = min(base), statistics.median(base)
    rapporto = amed / bmed if bmed else float("inf")
    rapporto_min = am / bm if bm else float("inf")
    esito = ""
    if obiettivo is not None:
        ok = rapporto >= obiettivo if almeno else rapporto <= obiettivo
        esito = "%s %s%.2fx" % ("OK " if ok else "NO ", ">=" if almeno else "<=", obiettivo)
    riga = "%-44s agente %s / %s   base %s / %s   rapporto %.2fx (min %.2fx)  %s  [n=%d]" % (
        nome, _fmt(am, unita), _fmt(amed, unita), _fmt(bm, unita), _fmt(bmed, unita), rapporto,
        rapporto_min, esito, len(agente))
    _righe.append(riga)
    print(riga, flush=True)


def intestazione(titolo):
    print("\n== %s  (valori: min / mediana)" % titolo, flush=True)
