#!/usr/bin/env bash
# Makes the demo drives afresh: demo_drive.sh DIR gives DIR/C, a small drive with dated files, and
# DIR/A, an empty target drive. From the start date 01/30/94 a backup of C: selects six files, or
# five with .ini files left out (four older ones stay behind), finds REPORT.DOC in two
# directories, and compresses text that shrinks well.
set -euo pipefail
dir="$1"
rm -rf "$dir/C" "$dir/A"
mkdir -p "$dir/C" "$dir/A"

# A few kilobytes of office prose, so that the archive is visibly smaller than the files.
prose() {
  local i
  for ((i = 1; i <= $2; i++)); do
    echo "$1, line $i: the quarterly figures for the ledger, the budget and the inventory."
  done
}

# file PATH DATE LINES: a file of LINES lines of prose, last modified on DATE.
file() {
  mkdir -p "$(dirname "$dir/C/$1")"
  prose "$(basename "$1")" "$3" > "$dir/C/$1"
  touch -d "$2" "$dir/C/$1"
}

file autoexec.bat "1993-06-01 09:00" 3
file config.sys "1993-06-01 09:05" 3
file win.ini "1994-02-02 08:30" 20
file docs/letter.txt "1994-02-14 10:00" 40
file docs/budget.txt "1994-02-10 16:45" 80
file docs/notes.txt "1993-11-20 11:15" 25
file docs/report.doc "1994-03-01 14:20" 60
file work/report.doc "1994-02-20 09:40" 50
file work/plan.txt "1994-04-01 12:00" 30
file games/chess.exe "1992-05-05 18:00" 10
touch -d "1993-01-01 00:00" "$dir/C/docs" "$dir/C/work" "$dir/C/games"
