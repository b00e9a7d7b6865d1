#!/usr/bin/env bash
# CTest fixture: starts the test desktop in the state folder $1, replacing
# one a crashed earlier run may have left there, and leaves its environment
# in $1/env for in-desk.sh.
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$dir/pids" ] && bash "$here/stop.sh" "$dir" 2>/dev/null || true
mkdir -p "$dir"
bash "$here/start.sh" --dir "$dir" > "$dir/env.out"
echo "test desktop up: $(grep DISPLAY= "$dir/env")"
