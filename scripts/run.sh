#!/usr/bin/env bash
# Sets up, builds and starts the front end in the current directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
program="$root/build/apps/qvbmain"
[ -x "$program" ] || program="$(ls -t "$root"/build/apps/qvb* | head -1)"
exec "$program"
