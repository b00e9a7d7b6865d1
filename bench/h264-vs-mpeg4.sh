#!/usr/bin/env bash
# The two video codecs of MP4 recordings side by side, one run each, on a
# private test desktop, recorded full screen at 1080p25 by kestrova-record with
# --codec mpeg4 and --codec h264:
#  1. the recording benchmark's ordinary desktop content for S seconds: file
#     size and CPU time of the recorder (user+sys), and their ratios h264/mpeg4;
#  2. a window of 14-point text on the plain desktop for 6 seconds: the text's
#     sharpness as the mean absolute difference (0-255, grey) of the window's
#     pixels in a decoded frame against a screen shot of the desktop;
#  3. libx264's speed presets at the chosen quality on the frames of the
#     ordinary MPEG-4 recording (encoded by the ffmpeg tool, one thread): CPU
#     and size per preset, which is how the preset was chosen.
# Usage: bench/h264-vs-mpeg4.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$(cd "${1:?usage: h264-vs-mpeg4.sh BUILD_DIR [SECONDS]}" && pwd)
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kestrova-h264-bench.XXXXXX)
bash "$here/../tests/testdesk/start.sh" --no-tray --dir "$work/desk" > "$work/env.sh"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash "$here/../tests/testdesk/stop.sh" "$work/desk" >/dev/null 2>&1 || true
}
trap cleanup EXIT
# shellcheck disable=SC1091
source "$work/env.sh"

record() {  # record CODEC SECONDS NAME: prints the file's path
  mkdir -p "$work/$3"
  /usr/bin/time -f "%U %S" -o "$work/$3.time" \
    "$build/bin/kestrova-record" --mode screen --type MP4 --rate 25 --size Auto --audio none \
    --seconds "$2" --codec "$1" --store "$work/$3" > "$work/$3.out" 2> "$work/$3.err"
  tail -1 "$work/$3.out"
}
mb() { awk "BEGIN{printf \"%.2f\", $(stat -c %s "$1")/1048576}"; }
cpu() { awk '{printf "%.2f", $1 + $2}' "$1"; }

# 2 first: the text window on the plain desktop.
text=$(fold -w 90 "$here/../docs/ARCHITECTURE.md" | head -36 | tr -d '%\\')
convert -size 760x640 xc:white -fill black -font DejaVu-Sans -pointsize 14 -annotate +10+20 "$text" "$work/text.png"
display -geometry +400+200 -title textwindow "$work/text.png" &
shown=$!
for _ in $(seq 100); do xwininfo -name textwindow >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
read -r tx ty <<< "$(xwininfo -name textwindow | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x" "y}')"
region="700x560+$((tx + 20))+$((ty + 20))"
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "$region" +repage -colorspace Gray "$work/screen-text.png"
declare -A mad
for codec in mpeg4 h264; do
  file=$(record "$codec" 6 "text-$codec")
  ffmpeg -v error -ss 3 -i "$file" -frames:v 1 -y "$work/text-$codec.png"
  convert "$work/text-$codec.png" -crop "$region" +repage -colorspace Gray "$work/frame-text.png"
  mad[$codec]=$({ compare -metric MAE "$work/screen-text.png" "$work/frame-text.png" null: 2>&1 || true; } |
    awk '{printf "%.2f", $1 / 257}')
done
kill "$shown"

# 1: the ordinary desktop.
"$build/bin/record_bench" --show ordinary $((secs * 2 + 20)) &
pids+=($!)
sleep 2
declare -A size time
for codec in mpeg4 h264; do
  file=$(record "$codec" "$secs" "$codec")
  cp "$file" "$work/$codec.mp4"
  size[$codec]=$(stat -c %s "$file")
  time[$codec]=$(cpu "$work/$codec.time")
  echo "$codec: $(ffprobe -v error -select_streams v -show_entries stream=codec_name,profile,pix_fmt,width,height \
    -of csv=p=0 "$file"), ${secs} s ordinary desktop: $(mb "$file") MB, cpu ${time[$codec]} s;" \
    "text MAD ${mad[$codec]}"
done
awk -v s1="${size[h264]}" -v s0="${size[mpeg4]}" -v c1="${time[h264]}" -v c0="${time[mpeg4]}" \
  'BEGIN{printf "ratios h264/mpeg4: size %.3f, cpu %.3f\n", s1 / s0, c1 / c0}'

# 3: the presets.
crf=$(sed -n 's/.*-crf \([0-9]*\).*/\1/p' "$here/../app/RecordingJob.h" | head -1)
echo "libx264 presets, crf $crf, on the ordinary MPEG-4 recording's frames (ffmpeg tool, one thread):"
for preset in ultrafast superfast veryfast faster medium; do
  /usr/bin/time -f "%U %S" -o "$work/p.time" ffmpeg -v error -i "$work/mpeg4.mp4" -an \
    -c:v libx264 -preset $preset -crf "$crf" -pix_fmt yuv420p -threads 1 -y "$work/p-$preset.mp4"
  echo "  $preset: $(cpu "$work/p.time") s cpu, $(mb "$work/p-$preset.mp4") MB"
done
echo "files: $work"
