#!/usr/bin/env bash
# screens_test.sh SOURCE BUILD: runs scripts/screens.sh twice into directories of its own and
# finds the same captures, every one the README links to.
set -euo pipefail
source="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for run in first second; do
  bash "$source/scripts/screens.sh" --into "$work/$run" --build "$build" ||
    fail "screens.sh failed in its $run run"
done
for name in start menu date ini drive duplicates walk ready transfer; do
  [ -s "$work/first/$name.txt" ] || fail "screens.sh wrote no $name.txt"
done
diff -r "$work/first" "$work/second" >&2 || fail "two runs of screens.sh differ"
echo "two runs wrote the same captures"
