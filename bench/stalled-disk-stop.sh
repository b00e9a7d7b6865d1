#!/usr/bin/env bash
# A recording whose disk holds its writes up: how much of it is in the file.
# NEEDS ROOT (a loop-mounted ext4 and fsfreeze); run it by hand, it is not
# part of the CTest suite.
#
# A busy disk can block a write for seconds; the engine thread that writes is
# the one that asks for the next picture, so while it waits nothing is grabbed
# and the sound piles up in the capture queue. This script records
# `kestrova-record --mode screen --seconds 10` onto a small ext4 image on its
# own test desktop and freezes that file system (every write blocks) for a
# while, in two cases:
#   within  - frozen from 2 s to 5 s after the file appears: thawed before the
#             stop, the recording must still hold its 10 s;
#   across  - frozen from 3 s to 11 s after the file appears: the stop comes
#             while the engine is held up.
# Prints, per type and case, the container's duration, the picture's
# (frames / 15) and the sound's, and exits 1 when one of them is below 9.9 s.
# Usage: sudo bench/stalled-disk-stop.sh [TYPE...]   (default: MP4 MOV WMV FLV)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "stalled-disk-stop: needs root (mount, fsfreeze)" >&2; exit 2; }
rec=$PWD/build/bin/kestrova-record
[ -x "$rec" ] || { echo "build first (scripts/build)" >&2; exit 2; }
types=("$@")
[ ${#types[@]} -gt 0 ] || types=(MP4 MOV WMV FLV)

work=$(mktemp -d /tmp/kestrova-stall.XXXXXX)
mnt=$work/disk
desk=$work/desk
cleanup() {
  fsfreeze -u "$mnt" 2>/dev/null || true
  umount -l "$mnt" 2>/dev/null || true
  bash tests/testdesk/stop.sh "$desk" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 256M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
mkdir -p "$mnt"
mount -o loop "$work/disk.img" "$mnt"
bash tests/testdesk/start.sh --dir "$desk" > "$desk.env" 2>/dev/null
# shellcheck disable=SC1090
source "$desk.env"

# seconds: the picture's (frames at 15 per second), the sound's, the container's
measure() {
  local frames sound format
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1")
  sound=$(ffmpeg -v error -i "$1" -map 0:a:0 -f s16le -ac 1 -ar 44100 - | wc -c)
  format=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1")
  awk -v f="$frames" -v s="$sound" -v d="$format" 'BEGIN { printf "%.2f %.2f %.2f\n", f / 15, s / 88200, d }'
}

failed=0
for type in "${types[@]}"; do
  for case in within across; do
    case $case in within) at=2 hold=3 ;; across) at=3 hold=8 ;; esac
    home=$work/home-$type-$case
    store=$mnt/$type-$case
    mkdir -p "$home" "$store"
    HOME=$home XDG_CONFIG_HOME=$home/config "$rec" --mode screen --seconds 10 --type "$type" --store "$store" \
      > "$home/out" 2> "$home/err" &
    pid=$!
    ext=${type,,}
    until ls "$store"/*."$ext" >/dev/null 2>&1; do sleep 0.05; done
    sleep "$at"
    fsfreeze -f "$mnt"
    sleep "$hold"
    fsfreeze -u "$mnt"
    rc=0
    wait "$pid" || rc=$?
    file=$(tail -1 "$home/out")
    read -r picture sound container < <(measure "$file")
    verdict=ok
    awk -v p="$picture" -v s="$sound" -v c="$container" 'BEGIN { exit !(p >= 9.9 && s >= 9.9 && c >= 9.9) }' ||
      { verdict=SHORT; failed=1; }
    [ "$rc" = 0 ] || { verdict="exit $rc"; failed=1; }
    printf '%s frozen %-6s picture %6.2f s  sound %6.2f s  container %6.2f s  %s\n' \
      "$type" "$case" "$picture" "$sound" "$container" "$verdict"
  done
done
exit $failed
