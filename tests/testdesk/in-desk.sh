#!/usr/bin/env bash
# Runs one command on the test desktop whose state folder is $1 (started by
# the CTest fixture through start.sh). The desktop's environment (DISPLAY,
# PULSE_SERVER, ...) is read from the env file start.sh wrote there.
set -euo pipefail
dir=$1; shift
[ -f "$dir/env" ] || { echo "in-desk: no test desktop in $dir (start.sh not run?)" >&2; exit 1; }
# shellcheck disable=SC1091
source "$dir/env"
exec "$@"
