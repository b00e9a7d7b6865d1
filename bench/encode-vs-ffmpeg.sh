#!/usr/bin/env bash
# Transcoding speed of the engine (kestrova-encode) against the ffmpeg tool,
# side by side in one run: the same source, the four recorder presets, the
# same codecs and bit rates. Prints, per preset, the median of the runs'
# CPU-seconds and wall-seconds ratios (ours / ffmpeg's), and each side's
# frame count. Usage: bench/encode-vs-ffmpeg.sh [seconds-of-source] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
runs=${2:-3}
enc=build/bin/kestrova-encode
[ -x "$enc" ] || { echo "build first (scripts/build)"; exit 1; }
work=$(mktemp -d /tmp/kestrova-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A 1920x1080 25 fps source with sound, made once.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$secs" \
  -f lavfi -i "sine=f=1000:sample_rate=44100:duration=$secs" -c:v mpeg4 -q:v 2 -c:a pcm_s16le \
  "$work/src.mkv"

declare -A opts=(
  [wmv]="-c:a wmav2 -ac 2 -ar 44100 -b:a 128k -c:v msmpeg4 -s 1920x1080 -b:v 10000k -r 25/1"
  [mp4]="-c:a aac -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 1920x1080 -b:v 10000k -r 25/1"
  [mov]="-c:a aac -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 1920x1080 -b:v 10000k -r 25/1"
  [flv]="-f flv -ac 2 -ar 22050 -b:a 128k -s 1920x1080 -b:v 10000k -r 25/1"
)

# cpu and wall seconds of a command: "<cpu> <wall>"
measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' "$work/time"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
frames() { ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

printf "%-5s %10s %10s %10s %10s\n" preset cpu-ratio wall-ratio ours-fr ffmpeg-fr
for ext in wmv mp4 mov flv; do
  cpu=() wall=()
  for _ in $(seq "$runs"); do
    read -r oc ow < <(measure "$enc" --loglevel quiet -i "$work/src.mkv" "" -o "$work/ours.$ext" "${opts[$ext]}")
    # shellcheck disable=SC2086
    read -r fc fw < <(measure ffmpeg -v quiet -y -i "$work/src.mkv" ${opts[$ext]} "$work/peer.$ext")
    cpu+=("$(awk -v a="$oc" -v b="$fc" 'BEGIN {printf "%.3f", a / b}')")
    wall+=("$(awk -v a="$ow" -v b="$fw" 'BEGIN {printf "%.3f", a / b}')")
  done
  printf "%-5s %10s %10s %10s %10s\n" "$ext" "$(printf '%s\n' "${cpu[@]}" | median)" \
    "$(printf '%s\n' "${wall[@]}" | median)" "$(frames "$work/ours.$ext")" "$(frames "$work/peer.$ext")"
done
