#!/usr/bin/env bash
# Without a display the shell ends with status 1 and leaves nothing running.
# Set-up starts beside GTK's own start-up only when a display is named: with
# none it never starts, so whatever listens on the backend's port is left
# alone and no backend is spawned; with a display that cannot be opened, what
# set-up may have spawned ends with the shell.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app="$1"
command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session: run scripts/install-deps.sh" >&2; exit 1; }
work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/nodisplay.XXXXXX")"
listener=""
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; pkill -KILL -f "$work/home" 2>/dev/null || true; rm -rf "$work"' EXIT
# shellcheck source=tests/desktop/fake_home.sh
. "$here/fake_home.sh"
make_fake_home "$work/home"
# The backend leaves a mark when it is started, and stays up like a server.
printf '#!/bin/sh\ntouch "%s/spawned"\nexec sleep 600\n' "$work" >"$work/home/backend/.runtime/node"
mkdir -p "$work/run" && chmod 700 "$work/run"

# A display number nobody serves.
free_display=99
while [ -e "/tmp/.X11-unix/X$free_display" ]; do free_display=$((free_display + 1)); done

start_listener() {
  python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 5679)); s.listen(); time.sleep(600)' &
  listener=$!
  for _ in $(seq 1 50); do ss -Hltn 'sport = :5679' | grep -q . && return 0; sleep 0.1; done
  echo "the stand-in listener did not come up" >&2
  exit 1
}

# DISPLAY ("" = unset) | whether set-up may have run
cases=(
  "|no"
  ":$free_display|maybe"
)
failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r display may_run <<<"$row"
  rm -f "$work/spawned"
  start_listener
  display_env=(-u DISPLAY)
  [ -n "$display" ] && display_env=(DISPLAY="$display")
  set +e
  env -u WAYLAND_DISPLAY "${display_env[@]}" HOME="$work" GLIMMORA_VIRIV_HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" \
    timeout 60 dbus-run-session -- "$app" >"$work/out" 2>&1
  status=$?
  set -e
  problem=""
  [ "$status" = 1 ] || problem+=" status $status (want 1);"
  grep -qF "cannot open display" "$work/out" || problem+=" no 'cannot open display' message: $(head -c 300 "$work/out");"
  if [ "$may_run" = no ]; then
    [ ! -e "$work/spawned" ] || problem+=" the backend was spawned;"
    kill -0 "$listener" 2>/dev/null || problem+=" the program on the backend's port was ended;"
  fi
  # Whatever was spawned ends with the shell (its parent-death signal).
  for _ in $(seq 1 50); do pgrep -f "$work/home" >/dev/null || break; sleep 0.1; done
  if pgrep -f "$work/home" >/dev/null; then problem+=" a child outlived the shell: $(pgrep -af "$work/home" | head -2);"; fi
  kill "$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
  listener=""
  if [ -n "$problem" ]; then
    echo "FAIL DISPLAY=${display:-<unset>}:$problem" >&2
    failures=$((failures + 1))
  else
    echo "ok   DISPLAY=${display:-<unset>}: status 1$([ -e "$work/spawned" ] && echo ", the backend it spawned ended with it")"
  fi
done
exit $((failures > 0))
