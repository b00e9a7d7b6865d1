#!/usr/bin/env bash
# CPU of a 20 s 1080p25 MP4 full-screen recording through the desktop portal
# (the Wayland test desktop: sway, PipeWire, the wlroots portal) against the
# same recording through X11 (the X11 test desktop), run in turn and paired
# run by run. Both screens show the same client: a 1600x900 window whose top
# half moves every 40 ms. The desktops' own CPU over the recordings (the
# compositor, portal and PipeWire against Xvfb) is printed after, since on
# Wayland the copying of the picture is partly theirs.
#
# Usage: bench/portal-vs-x11.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: portal-vs-x11.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
wl=$(mktemp -d /tmp/kb-wl.XXXXXX)
x=$(mktemp -d /tmp/kb-x.XXXXXX)
cleanup() {
  bash "$here/tests/testdesk-wayland/stop.sh" --clean "$wl" >/dev/null 2>&1 || true
  bash "$here/tests/testdesk/stop.sh" "$x/desk" >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] || rm -rf "$x"
}
trap cleanup EXIT

bash "$here/tests/testdesk-wayland/start.sh" --dir "$wl" > "$wl/env.sh"
echo "unset DISPLAY" >> "$wl/env.sh"
bash "$here/tests/testdesk/start.sh" --no-tray --dir "$x/desk" > "$x/env.sh"

# One recorder command per desktop, each with a home and store of its own.
for d in "$wl" "$x"; do
  backend=portal
  [ "$d" = "$x" ] && backend=x11
  mkdir -p "$d/home/.config" "$d/out"
  cat > "$d/rec.sh" <<REC
#!/usr/bin/env bash
set -a; source "$d/env.sh"; set +a
export HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config"
rm -f "$d/out"/*
exec "$build/bin/kestrova-record" --backend $backend --mode screen --rate 25 --seconds 20 --type MP4 --store "$d/out"
REC
  chmod +x "$d/rec.sh"
  ( set -a; source "$d/env.sh"; set +a
    [ "$d" = "$x" ] && export QT_QPA_PLATFORM=xcb
    exec "$build/bin/testdesk_wlwindow" --size 1600x900 --interval 40 --seconds 3600 ) > "$d/client.out" 2>&1 &
done
for d in "$wl" "$x"; do
  for _ in $(seq 100); do grep -q READY "$d/client.out" && break; sleep 0.1; done
  grep -q READY "$d/client.out" || { echo "the client did not show on $d" >&2; exit 1; }
done

# CPU seconds (user + system) of a desktop's processes so far.
desk_cpu() {
  local total=0 pid t
  while read -r _ pid _; do
    t=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$((total + t))
  done < "$1"
  echo "$total"
}
tick=$(getconf CLK_TCK)
wl0=$(desk_cpu "$wl/pids"); x0=$(desk_cpu "$x/desk/pids")
farm-bench -n "$runs" --warmup 1 --timeout 900 --vs "$x/rec.sh" -- "$wl/rec.sh"
wl1=$(desk_cpu "$wl/pids"); x1=$(desk_cpu "$x/desk/pids")
n=$((runs + 1))
awk -v a=$((wl1 - wl0)) -v b=$((x1 - x0)) -v t="$tick" -v n="$n" 'BEGIN {
  printf "desktop CPU per recording: Wayland desktop %.2f s, X11 desktop %.2f s (ratio %.2f)\n", a / t / n, b / t / n, (b > 0 ? a / b : 0) }'
for d in "$wl" "$x"; do
  f=$(ls "$d/out"/*.mp4 | head -1)
  echo "$(basename "$d"): $(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames:format=duration -of compact=p=0:nk=1 "$f" | tr '\n' ' ')"
done
