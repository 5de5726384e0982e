#!/usr/bin/env bash
# Sets up, builds and starts the front end: run.sh [DIR]. DIR becomes drive C: and the program
# starts there; without it, a fresh demo drive C: with a target drive A: beside it is made under
# the build tree. The repository itself is never a drive. Works from any directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd -P)"
build="$root/build"

if [ $# -gt 1 ]; then
  echo "usage: run.sh [DIR]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  if ! drive_c="$(cd "$1" 2>/dev/null && pwd -P)"; then
    echo "run.sh: $1 is not a directory that can be entered; give an existing one" >&2
    exit 2
  fi
  # A drive inside the sources would let a backup write into them; the build tree is not sources.
  case "$drive_c/" in
    "$build"/*) ;;
    "$root"/*)
      echo "run.sh: $drive_c is inside the repository; give a directory outside it" >&2
      exit 2 ;;
  esac
fi

bash "$root/scripts/setup.sh" run
bash "$root/scripts/build.sh" "$build" -DQVB_TESTS=OFF -DQVB_BENCH=OFF

if [ $# -eq 0 ]; then
  bash "$root/scripts/demo_drive.sh" "$build/demo"
  drive_c="$build/demo/C"
  export QVB_DRIVE_A="$build/demo/A"
  echo "Demo drive C: is $drive_c, drive A: is $QVB_DRIVE_A; try Backup compressed from 01/30/94."
fi
export QVB_DRIVE_C="$drive_c"
cd "$drive_c"
exec "$build/apps/qvbmain"
