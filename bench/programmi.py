#!/usr/bin/env python3
"""Runs the in-process benchmarks (qoz-bench-agente, qoz-bench-installazione) and prints each
agent figure beside its baseline."""

import argparse
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tabella  # noqa: E402


def google_benchmark(binario, modo, ripetizioni):
    """The runs of each benchmark of a mode: {name: [run, ...]}, each run a dict."""
    r = subprocess.run([binario, modo, "--benchmark_repetitions=%d" % ripetizioni,
                        "--benchmark_format=json"], capture_output=True, text=True, check=True)
    if r.stderr.strip():
        print(r.stderr.strip(), file=sys.stderr)
    corse = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            nome = b["run_name"].split("/")[0]
            corse.setdefault(nome, []).append(b)
    return corse


def secondi(corsa, chiave):
    fattore = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[corsa["time_unit"]]
    return corsa[chiave] * fattore


def stato_app(binario, ripetizioni):
    tabella.intestazione("1. stato_app (3 programmi registrati) contro la lettura grezza degli "
                         "stessi file (stato.json, token.dat e chiave, voci di disinstallazione, "
                         "os-release, cpuinfo)")
    c = google_benchmark(binario, "stato", ripetizioni)
    for chiave, etichetta in (("cpu_time", "CPU per chiamata"), ("real_time", "tempo per chiamata")):
        tabella.confronta("stato_app: " + etichetta, "s",
                          [secondi(x, chiave) for x in c["stato_app_agente"]],
                          [secondi(x, chiave) for x in c["stato_app_base"]], obiettivo=2.0)


def lettore_json(binario):
    tabella.intestazione("5a. json_rigido::analizza su testi di 4 MiB: picco dello heap contro "
                         "nlohmann::json::parse e contro la dimensione del testo")
    c = google_benchmark(binario, "json", 1)
    for caso in ("json_array_largo", "json_annidato", "json_molti_membri", "json_oltre_i_valori"):
        agente = c[caso + "_agente"][0]
        base = c[caso + "_base"][0]
        tabella.confronta(caso + " contro nlohmann", "B", [agente["picco_heap_byte"]],
                          [base["picco_heap_byte"]])
        tabella.confronta(caso + " contro l'ingresso", "B", [agente["picco_heap_byte"]],
                          [agente["ingresso_byte"]])
        tabella.confronta(caso + ": tempo contro nlohmann", "s", [secondi(agente, "real_time")],
                          [secondi(base, "real_time")])


def battito(binario, ripetizioni):
    tabella.intestazione("5b. esegui_battito con 200 programmi registrati contro le stesse "
                         "letture grezze e le stesse tre richieste con libcurl")
    c = google_benchmark(binario, "battito", ripetizioni)
    for chiave, etichetta in (("cpu_time", "CPU del processo per battito"),
                              ("real_time", "tempo per battito")):
        tabella.confronta("battito: " + etichetta, "s",
                          [secondi(x, chiave) for x in c["battito_agente"]],
                          [secondi(x, chiave) for x in c["battito_base"]])


def installazione(binario, giri):
    mib = int(os.environ.get("QOZ_BANCO_MIB", "1024"))
    tabella.intestazione("2. installa_rilascio di %d MiB dal server di sviluppo contro "
                         "curl -o file && sha256sum file" % mib)
    env = dict(os.environ, QOZ_BANCO_GIRI=str(giri), QOZ_BANCO_MIB=str(mib))
    r = subprocess.run([binario], capture_output=True, text=True, env=env, check=True)
    d = json.loads(r.stdout)
    n = d["byte"]
    tabella.confronta("installazione: byte al secondo", "B/s", [n / s for s in d["agente_s"]],
                      [n / s for s in d["base_s"]], obiettivo=1.0, almeno=True)
    tabella.confronta("installazione: durata", "s", d["agente_s"], d["base_s"])
    # The memory target: peak at most 1.15 x body + resident memory before the run.
    limite = [1.15 * n + r for r in d["riposo_byte"]]
    tabella.confronta("installazione: picco RSS contro 1.15 x corpo + riposo", "B",
                      d["picco_byte"], limite, obiettivo=1.0)
    tabella.confronta("installazione: picco RSS meno riposo contro il corpo", "B",
                      [p - r for p, r in zip(d["picco_byte"], d["riposo_byte"])], [n] * len(limite))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--cartella", required=True, help="the build folder")
    p.add_argument("--ripetizioni", type=int, default=7)
    p.add_argument("--giri", type=int, default=3, help="runs of the installation benchmark")
    p.add_argument("--solo", action="append",
                   choices=["stato", "json", "battito", "installazione"])
    a = p.parse_args()
    agente = os.path.join(a.cartella, "bench", "qoz-bench-agente")
    scelti = a.solo or ["stato", "json", "battito", "installazione"]
    if "stato" in scelti:
        stato_app(agente, a.ripetizioni)
    if "installazione" in scelti:
        installazione(os.path.join(a.cartella, "bench", "qoz-bench-installazione"), a.giri)
    if "json" in scelti:
        lettore_json(agente)
    if "battito" in scelti:
        battito(agente, a.ripetizioni)


if __name__ == "__main__":
    main()
