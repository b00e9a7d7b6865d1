#!/usr/bin/env bash
# Ten minutes of flash-and-beep (the sound_sync test at full length) on a
# test desktop of its own. Usage: tests/sound/long-sync.sh [BUILD_DIR] [SECONDS]
# Prints the medians of the first and the last minute; exit status is the test's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-600}
desk=$(mktemp -d /tmp/long-sync.XXXXXX)
trap 'bash "$here/../testdesk/stop.sh" "$desk" >/dev/null 2>&1 || true' EXIT
bash "$here/../testdesk/start-fixture.sh" "$desk" >/dev/null
KESTROVA_SYNC_SECONDS=$seconds bash "$here/../testdesk/in-desk.sh" "$desk" "$build/bin/sound_sync"
