#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang 16 (address and undefined-behaviour checks) and runs
# each of them for the given number of seconds (default 60), all at once. Fails on any crash,
# sanitizer report or broken property. New inputs found go to build-fuzz/corpo/<target>; the
# seeds in fuzz/semi are never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
qoz_installa "${QOZ_PACCHETTI_BUILD[@]}" clang-16 libclang-rt-16-dev

secondi="${1:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON -DQOZ_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz -j"$(nproc)"

pid=()
nomi=()
for eseguibile in build-fuzz/fuzz/*_fuzz; do
  nome=$(basename "$eseguibile" _fuzz)
  mkdir -p "build-fuzz/corpo/$nome"
  "$eseguibile" -max_total_time="$secondi" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/$nome-" "build-fuzz/corpo/$nome" "fuzz/semi/$nome" \
    >"build-fuzz/$nome.log" 2>&1 &
  pid+=($!)
  nomi+=("$nome")
done

falliti=0
for i in "${!pid[@]}"; do
  if wait "${pid[$i]}"; then
    echo "fuzz ${nomi[$i]}: $(grep -m1 '^stat::number_of_executed_units' "build-fuzz/${nomi[$i]}.log" | awk '{print $2}') esecuzioni, nessun guasto"
  else
    echo "fuzz ${nomi[$i]}: GUASTO (build-fuzz/${nomi[$i]}.log)"
    tail -40 "build-fuzz/${nomi[$i]}.log"
    falliti=$((falliti + 1))
  fi
done
[ "$falliti" -eq 0 ]
