#!/usr/bin/env bash
# The real shell in a real window, under a private Xvfb with a window manager
# (openbox), started several times on one configuration folder:
#   - the window's WM_CLASS and application id are the desktop entry's, and it has an icon;
#   - size, position, zoom per origin and full-screen state come back at the next start;
#   - a kept state that no longer fits the monitors is clamped to them;
#   - F5 / Ctrl+R reload, Ctrl+plus/minus/0 zoom, F11 full screen, Ctrl+Q quits, Ctrl+W closes;
#   - a release build's context menu on the page offers nothing (no Back/Forward/Reload).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="$1"
development="${2:-0}"
id=com.brevaro.pelagodrama
# shellcheck source=tests/script_test.sh
. "$repo/tests/script_test.sh"
need_tools Xvfb openbox xdotool xprop

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/habits.XXXXXX")"
# A display of its own: the window manager must not change other window tests.
start_private_display
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  kill "$GLIMMORA_XVFB_PID" 2>/dev/null || true
  if [ "$failures" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}
trap cleanup EXIT
sleep 1

. "$here/fake_home.sh"
make_fake_home "$work/home"
mkdir -p "$work/run" && chmod 700 "$work/run"
state="$work/config/$id/window-state.json"

start_app() {  # run name
  : >"$work/$1.log"
  env GLIMMORA_VIRIV_HOME="$work/home" GLIMMORA_LOG_LEVEL=debug \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" "$app" >"$work/$1.log" 2>&1 &
  app_pid=$!
  win=""
  for _ in $(seq 1 150); do
    win="$(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && grep -q 'load-finished\|\[window\] zoom' "$work/$1.log" && break
    sleep 0.1
  done
  [ -n "$win" ] || { cat "$work/$1.log" >&2; echo "no window" >&2; exit 1; }
  sleep 0.5
}
stop_wait() {  # waits for the app to end; its exit status goes to $status
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
}
# Real key presses (XTEST) into the focused window; GTK ignores sent events.
key() { xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true; xdotool key --clearmodifiers "$@"; sleep 0.4; }
# The window's place on the screen as X reports it. (xdotool's own figure adds
# the window's offset inside the window manager's frame, which openbox does not
# always report the same way for the same place.)
geometry() {
  xwininfo -id "$win" | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {gsub(/ /, "", x); gsub(/ /, "", y); gsub(/ /, "", w); gsub(/ /, "", h);
    printf "X=%s Y=%s WIDTH=%s HEIGHT=%s ", x, y, w, h}'
}
wm_state() { xprop -id "$win" _NET_WM_STATE; }
json() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2], {}, {"d": d}))' "$state" "$1"; }
count() { grep -c -- "$1" "$work/$2.log" || true; }

# --- first start: identity, shortcuts, then a new size, place and zoom ------
start_app run1
expect "WM_CLASS is the application id" bash -c "xprop -id $win WM_CLASS | grep -qF '\"$id\", \"$id\"'"
expect "the window has an icon (_NET_WM_ICON)" bash -c "xprop -id $win _NET_WM_ICON | grep -q 'Icon ('"
expect "no state file before the first exit" test ! -e "$state"
# The menu as GTK exports it on the session bus: Hide stays, the two items
# that would do nothing on Linux are not there.
# Read as a menu client does: the bar (group 0) names the groups of its
# submenus, which are then asked for. (Asking for groups that do not exist
# makes GLib's exporter abort later, when the menu changes.)
menu_start() {
  gdbus call --session --dest "$id" --object-path /com/brevaro/pelagodrama/menus/menubar \
    --method org.gtk.Menus.Start "[$1]" 2>&1 || true
}
groups=""
for _ in $(seq 1 100); do  # the menu is installed once set-up has run
  groups="$(menu_start 0 | grep -o "':submenu': <(uint32 [0-9]*" | grep -o '[0-9]*$' | sort -un | paste -sd, - || true)"
  [ -n "$groups" ] && break
  sleep 0.1
done
menus="$(menu_start "${groups:-0}")"
expect "menu: Hide is shown" grep -qF "'app.hide'" <<<"$menus"
expect "menu: Quit is shown" grep -qF "'app.quit'" <<<"$menus"
expect "menu: no Hide Others, no Show All" bash -c '! grep -qF -e "app.hide-others" -e "app.show-all" <<<"$1"' _ "$menus"
gdbus call --session --dest "$id" --object-path /com/brevaro/pelagodrama --method org.gtk.Actions.Activate \
  about '[]' '{}' >/dev/null 2>&1 || true
about="$(timeout 10 xdotool search --sync --onlyvisible --name '^About Glimmora$' 2>/dev/null | head -1 || true)"
expect "About opens its dialog" test -n "$about"
[ -n "$about" ] && { xdotool windowactivate --sync "$about" >/dev/null 2>&1 || true; xdotool key Escape; sleep 0.3; }
xdotool windowsize --sync "$win" 1200 800 >/dev/null 2>&1 || true
xdotool windowmove --sync "$win" 100 80 >/dev/null 2>&1 || true
sleep 0.5
loads() { count '\[window\] zoom' run1; }
wait_loads() {  # until at least $1 loads have finished, 15 s at most
  for _ in $(seq 1 150); do
    [ "$(loads)" -ge "$1" ] && return 0
    sleep 0.1
  done
}
# One key at a time: a reload pressed while the previous one is still loading
# replaces it, and only one load would finish.
before_reload=$(loads)
key F5
wait_loads $((before_reload + 1))
key ctrl+r
wait_loads $((before_reload + 2))
expect "F5 and Ctrl+R reload the page (two more loads)" test "$(count '\[window\] zoom' run1)" -ge $((before_reload + 2))
key ctrl+plus
key ctrl+plus
key ctrl+plus
key ctrl+minus
for _ in 1 2 3; do
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  xdotool mousemove --window "$win" 700 300 click 3
  for _ in $(seq 1 15); do
    grep -q '\[window\] context menu with' "$work/run1.log" && break 2
    sleep 0.1
  done
done
xdotool key Escape
if [ "$development" = 1 ]; then
  ok "development build: full context menu (not checked)"
else
  expect "release build: the page's context menu offers nothing" grep -q '\[window\] context menu with 0 items' "$work/run1.log"
fi
geom1="$(geometry)"
key ctrl+q
stop_wait
expect "Ctrl+Q quits with status 0" test "$status" = 0
expect "the state file was written" test -s "$state"
echo "     kept: $(tr -d ' \n' <"$state")"
expect "state: size 1200x800" test "$(json '(d["width"], d["height"])')" = "(1200, 800)"
expect "state: zoom 1.25 for the launcher's origin" test "$(json 'd["zoom"]')" = "{'glimmora://localhost': 1.25}"
expect "state: not maximised, not full screen" test "$(json '(d["maximized"], d["fullscreen"])')" = "(False, False)"
expect "no temporary file left beside the state" test "$(ls -A "$(dirname "$state")" | grep -vc '^config.json$\|^window-state.json$' || true)" = 0

# --- second start: the same size and place, the zoom back; then full screen --
start_app run2
# The window manager places the frame after the map: let it settle before comparing.
for _ in $(seq 1 30); do
  geom2="$(geometry)"
  [ "$geom2" = "$geom1" ] && break
  sleep 0.1
done
expect "size and position restored ($geom1 -> $geom2)" test "$geom1" = "$geom2"
expect "zoom 1.25 restored for the launcher" grep -q '\[window\] zoom 1.250000 for glimmora://localhost' "$work/run2.log"
key F11
expect "F11 makes the window full screen" bash -c "xprop -id $win _NET_WM_STATE | grep -q FULLSCREEN"
kill -TERM "$app_pid"
stop_wait
expect "SIGTERM closes with status 0 (got $status)" test "$status" = 0
expect "state: full screen kept, size still 1200x800" test "$(json '(d["fullscreen"], d["width"], d["height"])')" = "(True, 1200, 800)"

# --- third start: full screen again; F11 leaves it, Ctrl+W closes -----------
start_app run3
expect "full screen restored" bash -c "xprop -id $win _NET_WM_STATE | grep -q FULLSCREEN"
key F11
expect "F11 leaves full screen" bash -c "! xprop -id $win _NET_WM_STATE | grep -q FULLSCREEN"
geom3="$(geometry)"
expect "back to the kept size after full screen ($geom3)" bash -c "grep -q 'WIDTH=1200 HEIGHT=800' <<<'$geom3'"
key ctrl+0
key ctrl+w
stop_wait
expect "Ctrl+W closes with status 0" test "$status" = 0
expect "Ctrl+0 resets the zoom (nothing kept)" test "$(json 'd["zoom"]')" = "{}"

# --- a kept state from a larger or vanished monitor is clamped --------------
cat >"$state" <<'JSON'
{"width": 4000, "height": 3000, "x": 5000, "y": 4000, "maximized": false, "fullscreen": false, "zoom": {}}
JSON
start_app run4
eval "$(xdotool getwindowgeometry --shell "$win")"
expect "clamped to the 1600x1000 monitor (${WIDTH}x${HEIGHT}+${X}+${Y})" \
  test "$WIDTH" -le 1600 -a "$HEIGHT" -le 1000 -a "$X" -ge 0 -a "$Y" -ge 0 -a "$X" -lt 1600 -a "$Y" -lt 1000
key ctrl+q
stop_wait

# --- a damaged state file is ignored ---------------------------------------
printf '{"width": "wide", ' >"$state"
start_app run5
eval "$(xdotool getwindowgeometry --shell "$win")"
expect "a damaged state file gives the default size (${WIDTH}x${HEIGHT})" test "$WIDTH" = 1440 -a "$HEIGHT" = 900
key ctrl+q
stop_wait

exit $((failures > 0))
