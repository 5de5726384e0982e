#!/usr/bin/env bash
# Makes the restore benchmark's data: make_restore_data.sh DIR QVBCMD
#   DIR/src/FILES  10,000 files of 1 to 4 KB in one directory
#   DIR/set        the backup set of them, written by QVBCMD's `backup C: A:`
set -euo pipefail
dir="$1"
qvbcmd="$2"
mkdir -p "$dir/src/FILES" "$dir/set"
cd "$dir/src/FILES"
python3 - <<'EOF'
import os, random
random.seed(13)
for i in range(10000):
    size = random.randint(1024, 4096)
    with open(f"file{i:05d}.txt", "wb") as f:
        f.write(os.urandom(size // 2).hex().encode()[:size])
EOF
printf ' ' | QVB_DRIVE_C="$dir/src" QVB_DRIVE_A="$dir/set" "$qvbcmd" /c "backup C: A:" >/dev/null
test -s "$dir/set/CONTROL.001"
