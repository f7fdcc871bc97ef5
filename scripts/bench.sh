#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/): each prints the agent's figure beside its baseline
# measured in the same run, min / median over several runs, and the ratio against its target.
# Not part of the test suite.
#   bash scripts/bench.sh [--solo stato|json|battito|installazione|avvio|riposo]...
#                         [--durata S] [--giri N] [--ripetizioni N] [--dettaglio]
#                         [--senza-qoz-stato]
# --durata: seconds of each idle state (default 20; 120 or more for figures worth quoting);
# --giri: rounds of the installation and window comparisons (default 3); --ripetizioni:
# repetitions of the in-process benchmarks (default 7). QOZ_BANCO_MIB sets the release size
# (default 1024). The build folder is QOZ_BUILD (default build-bench), built RelWithDebInfo.
set -euo pipefail
cd "$(dirname "$0")/.."
cartella=${QOZ_BUILD:-build-bench}

programmi=() finestra=() solo_programmi=() solo_finestra=() comuni=()
while [ $# -gt 0 ]; do
  case "$1" in
    --solo)
      case "$2" in
        stato | json | battito | installazione) solo_programmi+=(--solo "$2") ;;
        avvio | riposo) solo_finestra+=(--solo "$2") ;;
        *) echo "bench.sh: --solo $2 sconosciuto" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --durata | --assestamento) finestra+=("$1" "$2"); shift 2 ;;
    --giri) comuni+=("$1" "$2"); shift 2 ;;
    --ripetizioni) programmi+=("$1" "$2"); shift 2 ;;
    --dettaglio | --senza-qoz-stato) finestra+=("$1"); shift ;;
    *) echo "bench.sh: argomento sconosciuto $1" >&2; exit 2 ;;
  esac
done

if [ ! -f "$cartella/build.ninja" ]; then
  cmake -S . -B "$cartella" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON \
    $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --build "$cartella" -j"${QOZ_JOBS:-6}" --target qoz-account qoz-e2e-token qoz-bench-agente \
  qoz-bench-installazione qoz-bench-minimo qoz-bench-server

# With only window cases chosen, no in-process benchmark runs, and the other way round.
if [ ${#solo_finestra[@]} -eq 0 ] || [ ${#solo_programmi[@]} -gt 0 ]; then
  python3 bench/programmi.py --cartella "$cartella" ${programmi[@]+"${programmi[@]}"} \
    ${comuni[@]+"${comuni[@]}"} ${solo_programmi[@]+"${solo_programmi[@]}"}
fi
if [ ${#solo_programmi[@]} -eq 0 ] || [ ${#solo_finestra[@]} -gt 0 ]; then
  python3 bench/finestra.py --cartella "$cartella" ${finestra[@]+"${finestra[@]}"} \
    ${comuni[@]+"${comuni[@]}"} ${solo_finestra[@]+"${solo_finestra[@]}"}
fi
