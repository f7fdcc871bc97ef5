#!/usr/bin/env bash
# The Windows leg: cross-builds the agent's logic, the Windows adapters and their tests with
# MinGW-w64, then runs the test programs under Wine in a private prefix (headless, no display).
# Wine's own messages go to build-windows/*.log; the output here stays short.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
qoz_installa "${QOZ_PACCHETTI_BUILD[@]}" "${QOZ_PACCHETTI_WINDOWS[@]}"

inizio=$SECONDS
jobs=${QOZ_JOBS:-$(nproc)}
radice=build-windows
mkdir -p "$radice"
lanciatori=()
if command -v ccache >/dev/null; then
  lanciatori=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The embedding tool runs during the build, so it is built natively first; so is the
# development account server that the Windows HTTP client is tested against.
cmake -S . -B "$radice/ospite" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOZ_TEST=ON \
  "${lanciatori[@]}" >"$radice/cmake-ospite.log" 2>&1 || { tail -20 "$radice/cmake-ospite.log"; exit 1; }
cmake --build "$radice/ospite" -j"$jobs" --target qoz_incorpora qoz-server-sviluppo \
  >"$radice/build-ospite.log" 2>&1 || { grep -E -A5 "error|FAILED" "$radice/build-ospite.log" | head -40; exit 1; }

cmake -S . -B "$radice/croce" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON \
  -DQOZ_INCORPORA="$PWD/$radice/ospite/qoz_incorpora" "${lanciatori[@]}" \
  >"$radice/cmake-croce.log" 2>&1 || { tail -20 "$radice/cmake-croce.log"; exit 1; }
cmake --build "$radice/croce" -j"$jobs" >"$radice/build-croce.log" 2>&1 || { grep -E -A5 "error|FAILED" "$radice/build-croce.log" | head -40; exit 1; }

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX="$PWD/$radice/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server=""
trap '"$wineserver" -k 2>/dev/null || true; [ -z "$server" ] || kill "$server" 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >"$radice/wineboot.log" 2>&1
fi
"$wineserver" -w

# The development server on a free loopback port; its first line is its address.
"$radice/ospite/tests/server/qoz-server-sviluppo" >"$radice/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  indirizzo=$(head -n1 "$radice/server.log" 2>/dev/null || true)
  [[ "$indirizzo" == http://* ]] && break
  sleep 0.1
done
[[ "$indirizzo" == http://* ]] || { echo "il server di sviluppo non è partito" >&2; cat "$radice/server.log" >&2; exit 1; }
export QOZ_SERVER_SVILUPPO="$indirizzo"

esito=0
esegui() {
  local nome=$1
  shift
  echo "Wine: $nome"
  "$wine" "$radice/croce/$nome.exe" --gtest_brief=1 "$@" 2>"$radice/$nome.wine.log" || {
    esito=1
    echo "$nome non è passato sotto Wine (messaggi di Wine in $radice/$nome.wine.log)" >&2
  }
}
# A reader's open file keeps Windows from renaming over it: these cases hold on POSIX only.
esegui qoz_test_unit --gtest_filter='-ArchivioConcorrenza.*'
[ -f "$radice/croce/qoz_test_windows.exe" ] && esegui qoz_test_windows
echo "Windows leg: $((SECONDS - inizio)) s"
exit "$esito"
