#!/usr/bin/env bash
# Sets up and runs the agent against the development account server on 127.0.0.1, port
# QOZ_PORTA (default 8787), which publishes a few signed sample releases. The state lives in a
# scratch folder (QOZ_STATO), so the user's own state is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
qoz_installa "${QOZ_PACCHETTI_BUILD[@]}" "${QOZ_PACCHETTI_ESECUZIONE[@]}"

# A tree of its own: this agent trusts the test release key (tests/chiavi), with which the
# development server signs, so that the sample releases install. Never ship what it builds.
cartella=build-sviluppo
cmake -S . -B "$cartella" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCHIAVE_RILASCI="$(tr -d '\n' < tests/chiavi/rilasci-test.pub)"
cmake --build "$cartella" -j"$(nproc)" --target qoz-account qoz-server-sviluppo

porta=${QOZ_PORTA:-8787}
stato=${QOZ_STATO:-$PWD/$cartella/stato}
mkdir -p "$stato"
server=""
uscita=$(mktemp)
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -f "$uscita"' EXIT
"./$cartella/tests/server/qoz-server-sviluppo" --porta "$porta" --esempi >"$uscita" &
server=$!
# The server prints its base address once it listens, and ends at once when it cannot.
until [ -s "$uscita" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    server=""
    echo "run.sh: il server di sviluppo non può ascoltare su 127.0.0.1:$porta; scegli un'altra porta, per esempio QOZ_PORTA=$((porta + 1)) bash scripts/run.sh" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$uscita"
QOZ_URL="http://127.0.0.1:$porta" QOZ_STATO="$stato" "./$cartella/qoz-account" "$@"
