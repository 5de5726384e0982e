#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz (ASan, UBSan, assertions on) and runs them.
#   fuzz.sh bounded              each target for its bounded number of inputs, as the test command does
#   fuzz.sh [SECONDS] [TARGET..] each target (default all) for SECONDS (default 60)
# What a long run finds stays in build-fuzz/corpus/<target>; a crash leaves its input in
# build-fuzz/crashes/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-O1 -DQVB_FUZZ=ON -DQVB_SANITIZE=ON -DQVB_TESTS=OFF -DQVB_BENCH=OFF
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "${1:-}" = bounded ]; then
  exec ctest --test-dir build-fuzz --output-on-failure -j "$(nproc)"
fi

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi
mkdir -p build-fuzz/crashes
status=0
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  found="build-fuzz/corpus/$target"
  mkdir -p "$found"
  build-fuzz/tests/fuzz/"${target}_fuzz" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/${target}-" \
    "$found" "tests/fuzz/corpus/$target" || status=1
done
exit $status
