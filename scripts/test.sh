#!/usr/bin/env bash
# Sets up, checks formatting, builds a plain and a sanitized tree and runs every test in both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh test

bash scripts/check-format.sh

# run.sh builds the same tree without tests and benchmarks: turn them on again.
bash scripts/build.sh build -DQVB_WERROR=ON -DQVB_TESTS=ON -DQVB_BENCH=ON
bash scripts/build.sh build-asan -DQVB_WERROR=ON -DQVB_SANITIZE=ON -DQVB_TESTS=ON -DQVB_BENCH=OFF

bash scripts/check-tidy.sh build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build --no-tests=error --output-on-failure -j "$(nproc)"
ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$(nproc)"
bash scripts/fuzz.sh bounded
