#!/usr/bin/env bash
# Runs clang-tidy with the project's checks over the library and program sources.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"
files=$(git ls-files '*.cpp' ':!:tests/*' ':!:bench/*')
[ -z "$files" ] && exit 0
echo "$files" | xargs -r -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>/dev/null
