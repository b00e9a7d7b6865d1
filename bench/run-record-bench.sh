#!/usr/bin/env bash
# Runs the recording benchmark on a private test desktop.
# Usage: bench/run-record-bench.sh BUILD_DIR [record_bench options]
#   e.g. bench/run-record-bench.sh build --runs 3 --case ordinary-mp4
#        bench/run-record-bench.sh build --rss 30
set -euo pipefail
build=${1:?usage: run-record-bench.sh BUILD_DIR [options]}
shift
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/kestrova-bench-desk.XXXXXX)
bash "$here/../tests/testdesk/start.sh" --no-tray --dir "$dir" > "$dir/env.sh"
trap 'bash "$here/../tests/testdesk/stop.sh" "$dir" >/dev/null 2>&1 || true' EXIT
# shellcheck disable=SC1091
source "$dir/env.sh"
"$build/bin/record_bench" "$@"
