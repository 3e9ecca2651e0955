#!/usr/bin/env bash
# No blank window: the real shell under a private Xvfb, its first web process
# held stopped from its very start (a preloaded library, see
# hold_web_process.c), so nothing a page draws can be on screen yet:
#   - the window's first frame shows the launcher's background colour (the
#     one in ui/launcher.css) everywhere below the menu bar, not the theme's
#     grey or WebKit's white;
#   - let go, the launcher loads; a backend page with no background of its
#     own then shows the view's background, which is the same colour;
#   - SIGTERM ends the shell with status 0 and no child left.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="$1"
hold_library="$2"
# shellcheck source=tests/script_test.sh
. "$repo/tests/script_test.sh"
need_tools Xvfb xdotool import python3

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/firstpaint.XXXXXX")"
start_private_display
app_pid=""
held=""
cleanup() {
  [ -n "$held" ] && kill -CONT "$held" 2>/dev/null
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  kill "$GLIMMORA_XVFB_PID" 2>/dev/null || true
  if [ "$failures" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}
trap cleanup EXIT

give_up() { fail "$*"; echo "--- shell log" >&2; cat "$work/app.log" >&2 || true; exit 1; }

# The launcher's own background, as its stylesheet declares it.
background="$(sed -n 's/^ *--bg: *\(#[0-9a-fA-F]\{6\}\);.*/\1/p' "$repo/ui/launcher.css" | head -1)"
[ -n "$background" ] || give_up "no --bg colour in ui/launcher.css"
marker="#ff00ff"

# A backend page without a background of its own: around its marker square,
# what shows is the view's background.
cat >"$work/page.html" <<HTML
<!doctype html><title>workbench</title>
<div style="position: fixed; right: 40px; bottom: 40px; width: 160px; height: 160px; background: $marker"></div>
HTML

# shellcheck source=tests/desktop/fake_home.sh
. "$here/fake_home.sh"
make_fake_home "$work/home"
printf '#!/bin/sh\nexec python3 %q\n' "$here/../update/fake_backend.py" >"$work/home/backend/.runtime/node"
mkdir -p "$work/run" && chmod 700 "$work/run"
: >"$work/backend.log"

# Captures the window and prints one line about it: "blank" until the frame
# looked for is on screen (held: GTK's first frame; page: the one with the
# page's marker), else "drawn", how many pixels below the menu bar are the
# background, the marker, or neither, and one of the latter (sixty rows are
# left out for the menu bar).
look() {  # name held|page
  import -silent -window "$win" -depth 8 "ppm:$work/$1.ppm" 2>/dev/null || { echo "blank 0 0 0 none"; return; }
  python3 - "$work/$1.ppm" "$background" "$marker" "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, pos = [], 0
while len(fields) < 4:  # "P6", width, height, maximum; comments start with "#"
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos)
        continue
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[pos:pos + width * height * 3]
rgb = lambda text: tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))
near = lambda a, b: all(abs(x - y) <= 2 for x, y in zip(a, b))
background, marker = rgb(sys.argv[2]), rgb(sys.argv[3])
strip = {pixels[i:i + 3] for i in range(0, min(20, height) * width * 3, 3)}
view = pixels[60 * width * 3:]
# GTK draws a frame whole: the menu bar with its labels, the view in one
# colour (an undrawn window is of one colour, or the root's pattern).
drawn = len(strip) > 1 and view == view[:3] * (len(view) // 3)
if sys.argv[4] == "page":
    at = view.find(bytes(marker))
    while at > 0 and at % 3:  # only whole pixels
        at = view.find(bytes(marker), at + 1)
    drawn = at >= 0
if not drawn:
    print("blank 0 0 0 none")  # nothing to count yet
    sys.exit()
counts, other = [0, 0, 0], None
plain = bytes(background) * width
for y in range(60, height):
    line = pixels[y * width * 3:(y + 1) * width * 3]
    if line == plain:
        counts[0] += width
        continue
    for x in range(0, width * 3, 3):
        p = tuple(line[x:x + 3])
        if near(p, background):
            counts[0] += 1
        elif near(p, marker):
            counts[1] += 1
        else:
            counts[2] += 1
            other = other or p
print("drawn", *counts, "#%02x%02x%02x" % other if other else "none")
PY
}

env GLIMMORA_VIRIV_HOME="$work/home" GLIMMORA_LOG_LEVEL=debug GLIMMORA_TRACE_STARTUP=1 \
  GLIMMORA_FAKE_BACKEND_LOG="$work/backend.log" GLIMMORA_FAKE_BACKEND_PAGE="$work/page.html" \
  GLIMMORA_TEST_HOLD_WEB_PROCESS="$work/held" LD_PRELOAD="$hold_library" \
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1 \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" "$app" >"$work/app.log" 2>&1 </dev/null &
app_pid=$!

# --- held: the web process stopped before it ran, the window shown ---------
for _ in $(seq 1 300); do
  [ -s "$work/held" ] && break
  kill -0 "$app_pid" 2>/dev/null || give_up "the shell ended early"
  sleep 0.1
done
[ -s "$work/held" ] || give_up "no web process started (or the hold library was not loaded)"
held="$(cat "$work/held")"
state_of() { awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }
for _ in $(seq 1 100); do [ "$(state_of "$held")" = T ] && break; sleep 0.05; done
expect "the shell's web process ($held) is held stopped" \
  test "$(state_of "$held")" = T -a "$(awk '{print $4}' "/proc/$held/stat" 2>/dev/null)" = "$app_pid"
win="$(timeout 60 xdotool search --sync --onlyvisible --name '^Glimmora$' 2>/dev/null | head -1 || true)"
[ -n "$win" ] || give_up "no window"
# The map comes before GTK's first frame: wait for the frame itself.
seen="blank"
for _ in $(seq 1 300); do
  seen="$(look held)"
  [ "${seen%% *}" = drawn ] && break
  sleep 0.1
done
read -r drawn bg _ other first_other <<<"$seen"
expect "GTK drew the window while the web process was held" test "$drawn" = drawn
expect "first frame: everything below the menu bar is $background ($bg pixels; $other others, e.g. $first_other)" \
  test "$bg" -gt 0 -a "$other" = 0
expect "nothing was loaded while the web process was held" \
  bash -c '! grep -q "\[window\] zoom\|load-finished" "$1"' _ "$work/app.log"

# --- let go: the launcher loads, then the backend's page -------------------
kill -CONT "$held"
held=""
for _ in $(seq 1 600); do
  grep -q '\[startup\] load-finished .*uri=glimmora://' "$work/app.log" && break
  sleep 0.1
done
expect "the launcher loaded once the web process went on" \
  grep -q '\[startup\] load-finished .*uri=glimmora://' "$work/app.log"
# The page is on screen once its marker is.
marked=0
for _ in $(seq 1 600); do
  seen="$(look page)"
  read -r drawn bg marked other first_other <<<"$seen"
  [ "$drawn" = drawn ] && break
  sleep 0.1
done
expect "the backend's page was shown" test "$marked" -gt 0
expect "a page without a background shows $background around it ($bg pixels; $other others, e.g. $first_other)" \
  test "$bg" -gt 0 -a "$other" = 0

# --- SIGTERM: status 0, no child left --------------------------------------
descendants() {  # pid: every process below it
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
children="$(descendants "$app_pid")"
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
expect "SIGTERM ends the shell with status 0 (got $status)" test "$status" = 0
alive() { local p s; for p in $children; do s="$(state_of "$p")"; [ -n "$s" ] && [ "$s" != Z ] && echo "$p"; done; }
# The web processes end once their channels close; give them a moment.
for _ in $(seq 1 50); do [ -z "$(alive)" ] && break; sleep 0.1; done
expect "no child is left ($(echo "$children" | wc -w) checked; left: $(alive | paste -sd' ' -))" test -z "$(alive)"

if [ "$failures" != 0 ]; then
  echo "--- shell log" >&2; cat "$work/app.log" >&2
  exit 1
fi
