#!/usr/bin/env bash
# Installs on Debian what is missing of the packages a purpose needs (through sudo when not root):
#   setup.sh run    building and running the programs (scripts/packages/run.txt)
#   setup.sh test   that and what the checks, tests and benchmarks use (also packages/test.txt)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$here/packages/run.txt")
case "${1:-test}" in
  run) ;;
  test) lists+=("$here/packages/test.txt") ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac

packages=()
while read -r pkg _; do
  [[ -z "$pkg" || "$pkg" == \#* ]] || packages+=("$pkg")
done < <(cat "${lists[@]}")

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
