#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds with warnings as errors,
# runs ctest, then the concurrency tests again under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
qoz_installa "${QOZ_PACCHETTI_BUILD[@]}" "${QOZ_PACCHETTI_TEST[@]}"

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON -DQOZ_TSAN=ON
cmake --build build-tsan -j"$jobs" --target qoz_test_unit
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 -R 'Concorrenza'
