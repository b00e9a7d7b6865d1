#!/usr/bin/env bash
# Checks that the Wayland test desktop (started by the CTest fixture, its
# environment read by in-desk.sh) is what the recording tests rely on: the
# compositor's screen shows the background and a Qt client window, a change
# of the background reaches the screen, the portal offers ScreenCast (version
# 4, monitors) and the sound server's default source is the sink's monitor.
# Usage: check.sh WLWINDOW
set -uo pipefail
win=$1
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
px() { grim -g "$1,$2 1x1" "$work/px.png" && convert "$work/px.png" -format '%[hex:p{0,0}]' info: | cut -c1-6; }
until_px() {  # until_px X Y RRGGBB: the pixel turns to the colour (waits on the screen)
  local end=$(( $(date +%s) + 20 )) got
  until got=$(px "$1" "$2") && [ "${got^^}" = "$3" ]; do
    [ "$(date +%s)" -ge "$end" ] && fail "pixel $1,$2 is $got, not $3"
    sleep 0.05
  done
}
[ "${XDG_SESSION_TYPE:-}" = wayland ] && [ -n "${WAYLAND_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ] ||
  fail "not a Wayland-only session: XDG_SESSION_TYPE=${XDG_SESSION_TYPE:-} WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-} DISPLAY=${DISPLAY:-}"
[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || fail "runtime folder is not private"
size=$(swaymsg -t get_outputs -r | tr -d ' \n' | grep -o '"current_mode":{"width":[0-9]*,"height":[0-9]*' | grep -o '[0-9]*' | paste -sd x)
[ "$size" = 1920x1080 ] || fail "output is $size"
swaymsg output HEADLESS-1 bg '#336699' solid_color >/dev/null
until_px 5 5 336699
"$win" --color '#00ff00' --size 400x300 --interval 0 > "$work/win.out" 2>"$work/win.err" &
pid=$!
end=$(( $(date +%s) + 30 ))
until grep -q READY "$work/win.out"; do
  [ "$(date +%s)" -ge "$end" ] && fail "client window not shown: $(cat "$work/win.err")"
  sleep 0.05
done
until_px 960 500 00FF00   # centred, bottom half in its plain colour
prop() { dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
           org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.ScreenCast "string:$1" | awk '/uint32/{print $3}'; }
v=$(prop version); types=$(prop AvailableSourceTypes)
[ "${v:-0}" -ge 4 ] || fail "ScreenCast version ${v:-none}"
(( ${types:-0} & 1 )) || fail "ScreenCast offers no monitors (types ${types:-none})"
[ "$(pactl get-default-source)" = testdesk_sink.monitor ] || fail "default source is $(pactl get-default-source)"
echo "PASS: 1920x1080, background and client window on screen, ScreenCast v$v (types $types), sound server up"
