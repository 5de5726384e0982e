#!/usr/bin/env bash
# Regenerates docs/screens/*.txt, text captures of the main screens, from the real programs run in
# a private tmux server on a fresh demo drive, and puts each into README.md where a block
# "<!-- screen NAME -->" ... "<!-- end -->" asks for it. Run it after a change to what the
# programs show, and commit what it writes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd -P)"
build="$root/build"
out="$root/docs/screens"
bash "$root/scripts/build.sh" "$build" >/dev/null

work="$(mktemp -d)"
socket="qvb-screens-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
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
