#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages that are missing, runs the
# concurrency tests under the thread sanitizer, the unit and integration tests under the
# address and undefined-behaviour sanitizers, the fuzz targets for a bounded time, then builds
# with warnings as errors and runs the whole suite with ctest. Each stage below stands alone; a new one adds its packages to
# scripts/dipendenze.sh and its block here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh
qoz_installa "${QOZ_PACCHETTI_BUILD[@]}" "${QOZ_PACCHETTI_ESECUZIONE[@]}" "${QOZ_PACCHETTI_TEST[@]}"

# The page tests' node packages (playwright-core only: the browser is Debian's, never downloaded).
command -v npm >/dev/null || qoz_installa nodejs npm
(cd tests/pagina && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)

# Thread-sanitizer build of the concurrency tests and of the threaded development server.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON -DQOZ_TSAN=ON
cmake --build build-tsan -j"$jobs" --target qoz_test_unit qoz_test_integrazione
for t in build-tsan/tests/qoz_test_unit build-tsan/tests/qoz_test_integrazione; do
  [ -x "$t" ] || continue
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$t" --gtest_filter='*Concorrenza*:ServerSviluppo*' --gtest_brief=1
done

# Address, leak and undefined-behaviour sanitizers over the agent's logic, the adapters, the
# development server, the shell and the real agent end to end (the options reach the agent
# through the environment; WebKit's own processes are not instrumented).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON -DQOZ_ASAN=ON
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1"
for t in build-asan/tests/qoz_test_unit build-asan/tests/qoz_test_integrazione; do
  "$t" --gtest_brief=1
done
ctest --test-dir build-asan -j"$jobs" --timeout 600 -R '^(shell|e2e)\.' --output-on-failure -Q
unset ASAN_OPTIONS UBSAN_OPTIONS

# Every reader of outside bytes under libFuzzer, a bounded time each (QOZ_SECONDI_FUZZ).
bash scripts/fuzz.sh "${QOZ_SECONDI_FUZZ:-60}"

bash scripts/windows.sh  # the Windows build under Wine

# The whole suite, warnings as errors.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
