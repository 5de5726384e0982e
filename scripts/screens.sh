#!/usr/bin/env bash
# Regenerates docs/screens/*.txt, text captures of the main screens, from the real programs run in
# a private tmux server on a fresh demo drive, and puts each into README.md where a block
# "<!-- screen NAME -->" ... "<!-- end -->" asks for it. Run it after a change to what the
# programs show, and commit what it writes. Two runs write the same files: the drives lie on a
# file system of their own, of a fixed size, so that "bytes free" does not depend on the machine.
#   screens.sh                        builds build/, rewrites docs/screens and the README
#   screens.sh --into DIR --build B   only writes the captures into DIR, from the built tree B
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd -P)"
build="$root/build"
out="$root/docs/screens"
readme=yes
size=16m  # of the drives' file system

inside=no
private_tmp=no
while [ $# -gt 0 ]; do
  case "$1" in
    --into) out="$(mkdir -p "$2" && cd "$2" && pwd -P)"; readme=no; shift 2 ;;
    --build) build="$(cd "$2" && pwd -P)"; shift 2 ;;
    --inside) inside=yes; shift ;;
    --private-tmp) private_tmp=yes; shift ;;
    --readme) readme=yes; shift ;;
    *) echo "usage: screens.sh [--into DIR --build BUILD]" >&2; exit 2 ;;
  esac
done

if [ "$inside" = no ]; then
  [ "$readme" = no ] || bash "$root/scripts/build.sh" "$build" >/dev/null
  # A mount namespace of our own holds the tmpfs: in a user namespace, so no root is needed; as
  # root a plain one; and in a chroot, where "/" is no mount point to make private, one whose
  # temporary directory is made private before anything is mounted in it.
  again=(--inside --into "$out" --build "$build")
  [ "$readme" = no ] || again+=(--readme)
  if unshare --user --map-root-user --mount true 2>/dev/null; then
    exec unshare --user --map-root-user --mount bash "$0" "${again[@]}"
  elif [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    exec unshare --mount bash "$0" "${again[@]}"
  elif [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation unchanged bash "$0" "${again[@]}" --private-tmp
  fi
  echo "screens.sh: cannot make a private mount namespace (unshare --user --mount);" \
    "user namespaces must be allowed" >&2
  exit 1
fi

if [ "$private_tmp" = yes ] && ! mount --make-rprivate "${TMPDIR:-/tmp}"; then
  echo "screens.sh: ${TMPDIR:-/tmp} is no mount point that can be made private" >&2
  exit 1
fi

work="$(mktemp -d)"
mount -t tmpfs -o size="$size",mode=0700 qvb-screens "$work"
export TMUX_TMPDIR="$work"  # the socket, away from other users' tmux directories
socket="qvb-screens-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  umount --lazy "$work" 2>/dev/null || true  # the tmux server may still be leaving it
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for TEXT: until the pane shows TEXT, for at most 20 seconds.
wait_for() {
  local i
  for ((i = 0; i < 400; i++)); do
    tmux_ capture-pane -p -t s | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "screens.sh: the screen never showed '$1':" >&2
  tmux_ capture-pane -p -t s >&2
  exit 1
}
# shot NAME TEXT: once TEXT is on the screen, the pane goes into NAME.txt.
shot() {
  wait_for "$2"
  # The screen once two captures 50 ms apart agree, so that nothing is caught half drawn.
  local before="" now i
  for ((i = 0; i < 400; i++)); do
    now="$(tmux_ capture-pane -p -t s)"
    [ "$now" = "$before" ] && break
    before="$now"
    sleep 0.05
  done
  # Trailing blanks and blank rows at the bottom are dropped.
  printf '%s\n' "$now" | sed 's/[[:space:]]*$//' |
    awk '{ rows[NR] = $0 } $0 != "" { last = NR } END { for (i = 1; i <= last; i++) print rows[i] }' \
    > "$out/$1.txt"
}
keys() { tmux_ send-keys -t s "$@"; }

# start_front_end: qvbmain in a new pane on a fresh demo drive.
start_front_end() {
  tmux_ kill-session -t s 2>/dev/null || true
  bash "$root/scripts/demo_drive.sh" "$work"
  tmux_ new-session -d -s s -x 80 -y 25 -c "$work/C" \
    -e "QVB_DRIVE_C=$work/C" -e "QVB_DRIVE_A=$work/A" -e LANG=C.UTF-8 \
    "$build/apps/qvbmain; sleep 600"
}

mkdir -p "$out"
start_front_end
shot start "Tessaly from Corvane 5.0"
keys M-b
shot menu "Backup compressed"
keys c
wait_for "Date from which"
keys -l "01/30/94"
shot date "01/30/94"
keys Enter
shot ini "Exclude .ini files?"
keys Enter
shot drive "Drive:"
keys Enter
shot duplicates "(p = proceed anyway)"
keys p
shot ready "bytes total"
keys c
shot transfer "Are you sure (Y/N)?"
keys y

# The duplicate walk, in a second run.
start_front_end
wait_for "Tessaly from Corvane 5.0"
keys M-b c
wait_for "Date from which"
keys -l "01/30/94"
keys Enter
wait_for "Exclude .ini files?"
keys Enter
wait_for "Drive:"
keys Enter
wait_for "(p = proceed anyway)"
keys r
shot walk "(e = erase)"

[ "$readme" = yes ] || exit 0
# Each "<!-- screen NAME -->" block of the README gets docs/screens/NAME.txt as a code block.
awk -v dir="$out" '
  /^<!-- screen [a-z]+ -->$/ {
    print; print "```"
    file = dir "/" $3 ".txt"
    while ((getline line < file) > 0) print line
    close(file)
    print "```"; skipping = 1; next
  }
  /^<!-- end -->$/ { skipping = 0 }
  !skipping { print }
' "$root/README.md" > "$work/README.md"
cat "$work/README.md" > "$root/README.md"
