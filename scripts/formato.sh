#!/usr/bin/env bash
# Lays out the C++ sources with clang-format; with --controlla, only reports the files whose
# layout differs and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t file < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools -name '*.cpp' -o -name '*.h')
if [ "${1:-}" = "--controlla" ]; then
  clang-format --dry-run -Werror "${file[@]}"
else
  clang-format -i "${file[@]}"
fi
