#!/usr/bin/env bash
# Sets up and runs the agent against the development account server on 127.0.0.1.
# The state lives in a scratch folder (QOZ_STATO), so the user's own state is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
qoz_installa "${QOZ_PACCHETTI_BUILD[@]}" libcpp-httplib-dev libgtest-dev libgmock-dev

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target qoz-account qoz-server-sviluppo

porta=${QOZ_PORTA:-8787}
stato=${QOZ_STATO:-$PWD/build/stato-sviluppo}
mkdir -p "$stato"
./build/tests/server/qoz-server-sviluppo --porta "$porta" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
QOZ_URL="http://127.0.0.1:$porta" QOZ_STATO="$stato" ./build/qoz-account "$@"
