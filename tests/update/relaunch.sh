#!/usr/bin/env bash
# A signed update end to end, in the real window: version 1.0.0 installed in a
# temporary tree finds 1.1.0 through its compiled-in loopback endpoint, the
# launcher's gate downloads, verifies and installs it (nobody presses Escape)
# and relaunches; the same process then runs 1.1.0 from the same tree, its
# window enters the workbench with the new version in its user agent, the
# replaced tree is removed once it started, and no child of 1.0.0 is left.
# Before that, the same program outside an install tree: no updater is
# offered (the log says why) and the gate enters without asking anyone; then a
# start where Escape is pressed while the update is offered: 1.0.0 enters as
# it is, the package is never fetched and the tree is untouched. Then the
# manual check in a second tree, while the backend stays unhealthy (so the
# launcher stays and the gate never runs): "Check for updates", OK in the
# confirmation dialog, and the program relaunches as 1.1.0.
#
#   relaunch.sh OLD_PROGRAM NEW_PROGRAM RELEASE_TOOL VARIANT_DIR PORT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
old_program="$1" new_program="$2" release_tool="$3" variant_dir="$4" port="$5"
# shellcheck source=tests/script_test.sh
. "$repo/tests/script_test.sh"
need_tools Xvfb xdpyinfo xdotool openssl python3 tar

# The update server's port is compiled in: keep it (and the backend's) in a
# network namespace of its own where one can be had.
if [ -z "${GLIMMORA_RELAUNCH_INSIDE:-}" ]; then
  for unshare_args in "-n" "-rn"; do
    if unshare $unshare_args true 2>/dev/null; then
      exec unshare $unshare_args env GLIMMORA_RELAUNCH_INSIDE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' \
        "$0" "$@"
    fi
  done
  echo "no private network namespace; using the shared loopback" >&2
fi
# A session bus of its own with a throw-away keyring: the relaunched program
# must get the single-instance name that the one it replaced held.
if [ -z "${GLIMMORA_RELAUNCH_BUS:-}" ]; then
  exec env GLIMMORA_RELAUNCH_BUS=1 bash "$repo/scripts/with-keyring.sh" bash "$0" "$@"
fi

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/relaunch.XXXXXX")"
app_pid="" server_pid=""
# Waits up to $2 seconds for a fixed text in a file.
wait_for() {  # text file seconds
  local i
  for i in $(seq 1 $(($3 * 10))); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

bus_owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID com.brevaro.pelagodrama 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

start_private_display
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  kill "$GLIMMORA_XVFB_PID" 2>/dev/null || true
  rm -f "$variant_dir/update.pub.b64" "$variant_dir/ca.pem"
  if [ "$failures" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}
trap cleanup EXIT

# shellcheck source=tests/update/loopback_release.sh
. "$here/loopback_release.sh"
loopback_release_keys "$work" "$variant_dir"
tree="$work/apps/glimmora"
loopback_release_install "$tree" "$old_program"
loopback_release_offer "$work" "$port" 1.1.0 "$new_program"
loopback_release_serve "$work" "$port"
server_pid="$release_server_pid"
home="$work/home"
loopback_release_home "$home"

tree_state() { (cd "$work/apps" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before="$(tree_state)"
stop_app() {  # name: SIGTERM, the normal shutdown, exit status 0
  local status=0
  kill -TERM "$app_pid"
  wait "$app_pid" || status=$?
  app_pid=""
  expect "$1 ends normally on SIGTERM (status $status)" test "$status" = 0
}

# --- outside an install tree: no updater -----------------------------------
mkdir -p "$work/loose"
cp "$old_program" "$work/loose/glimmora"
loopback_release_start "$work/loose" "$home" "$work/loose/glimmora"
app_pid="$release_app_pid"
expect "outside a tree the log says why there is no updater" \
  wait_for "[update] updater not offered: not running from an install tree" "$work/loose/app.log" 20
expect "without an updater the gate enters" wait_for " / " "$work/loose/backend.log" 30
expect "the reason is logged once" test "$(grep -c 'updater not offered' "$work/loose/app.log")" = 1
expect "without an updater no manifest is asked for" test ! -e "$work/www.requests.log"
stop_app "1.0.0 outside a tree"

# --- Escape while the update is offered: skipped ----------------------------
loopback_release_start "$work/skip" "$home" "$tree/bin/glimmora"
app_pid="$release_app_pid"
expect "1.0.0 starts from its install tree" wait_for "[update] version 1.0.0 running from $tree" "$work/skip/app.log" 20
wait_for "/api/v1/health" "$work/skip/backend.log" 30 || true
# Real key presses (XTEST) go to the window under the pointer; before the
# offer nothing listens, and the skip window lasts 5 s, so press on until
# the window enters.
for _ in $(seq 1 120); do
  grep -qF " / " "$work/skip/backend.log" && break
  win="$(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null | head -1 || true)"
  if [ -n "$win" ]; then
    xdotool mousemove --window "$win" 200 200 >/dev/null 2>&1 || true
    xdotool key Escape >/dev/null 2>&1 || true
  fi
  sleep 0.25
done
expect "1.0.0 is offered 1.1.0" grep -qF "[update] version 1.1.0 offered by https://127.0.0.1:$port/updates/latest.json" \
  "$work/skip/app.log"
expect "after Escape 1.0.0 enters the workbench" grep -qE ' / .*Glimmora/1\.0\.0$' "$work/skip/backend.log"
# The skip window lasts its full 5 s after the offer, so at least that long
# passes between the readiness poll that started the gate and the entry.
waited_ms="$(awk '$3 ~ /^\/api\/v1\/ai-configs/ { poll = $2 } $3 == "/" { print int(($2 - poll) / 1000); exit }' \
  "$work/skip/backend.log")"
expect "the gate waited out the skip window (${waited_ms} ms)" test "${waited_ms:-0}" -ge 5000
expect "the skipped update is never fetched" bash -c "! grep -q '^/packages/' '$work/www.requests.log'"
expect "nothing is installed: the tree is unchanged" test "$(tree_state)" = "$before"
expect "no relaunch after a skip" bash -c "! grep -qF '[update] relaunching' '$work/skip/app.log'"
stop_app "1.0.0 after the skip"

# --- the manual check: confirmed, installed, relaunched ---------------------
manual_tree="$work/manual-apps/glimmora"
loopback_release_install "$manual_tree" "$old_program"
loopback_release_start "$work/manual" "$home" "$manual_tree/bin/glimmora" GLIMMORA_FAKE_BACKEND_UNHEALTHY=1
app_pid="$release_app_pid"
expect "1.0.0 in the second tree is offered 1.1.0" \
  wait_for "[update] version 1.1.0 offered by" "$work/manual/app.log" 20
wait_for "/api/v1/health" "$work/manual/backend.log" 30 || true
sleep 1
# The first control of the launcher takes the first Tab: "Check for updates".
win="$(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null | head -1 || true)"
xdotool mousemove --window "$win" 300 300 >/dev/null 2>&1 || true
xdotool key Tab >/dev/null 2>&1 || true
sleep 0.3
xdotool key Return >/dev/null 2>&1 || true
# The confirmation is a second window titled like the first; OK is the right
# half of its button row.
dialog=""
for _ in $(seq 1 50); do
  dialog="$(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null | grep -vx "$win" | head -1 || true)"
  [ -n "$dialog" ] && break
  sleep 0.1
done
expect "the manual check asks for confirmation" test -n "$dialog"
if [ -n "$dialog" ]; then
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove --window "$dialog" $((WIDTH * 3 / 4)) $((HEIGHT - 12)) click 1 >/dev/null 2>&1 || true
fi
expect "after OK 1.0.0 installs and relaunches" \
  wait_for "[update] relaunching $manual_tree/bin/glimmora" "$work/manual/app.log" 40
first_backend="$(awk 'NR == 1 {print $1}' "$work/manual/backend.log")"
expect "the manual check's relaunch runs 1.1.0" \
  wait_for "[update] version 1.1.0 running from $manual_tree" "$work/manual/app.log" 20
# Up (and handling SIGTERM) once its launcher polls its own backend.
for _ in $(seq 1 300); do
  awk -v first="$first_backend" '$1 != first { found = 1 } END { exit !found }' "$work/manual/backend.log" && break
  sleep 0.1
done
expect "the second tree holds 1.1.0" test "$("$manual_tree/bin/glimmora" --version)" = "Glimmora 1.1.0"
stop_app "1.1.0 after the manual check"

# --- start 1.0.0 again and let the gate run ---------------------------------
loopback_release_start "$work/gate" "$home" "$tree/bin/glimmora"
app_pid="$release_app_pid"
backend_log="$work/gate/backend.log"
log="$work/gate/app.log"

expect "the gate's update is installed and 1.0.0 relaunches" wait_for "[update] relaunching $tree/bin/glimmora" "$log" 40
old_backends="$(awk '{print $1}' "$backend_log" | sort -u)"
expect "1.1.0 runs in the same process" wait_for "[update] version 1.1.0 running from $tree" "$log" 20
expect "1.1.0's window enters the workbench" wait_for " / " "$backend_log" 30
expect "the workbench page is asked for by 1.1.0" grep -qE ' / .*Glimmora/1\.1\.0$' "$backend_log"
expect "the replaced tree is removed once 1.1.0 started" wait_for "[update] removed the replaced version" "$log" 10
expect "the installed program is 1.1.0" test "$("$tree/bin/glimmora" --version)" = "Glimmora 1.1.0"
expect "the process runs the installed program" test "$(readlink "/proc/$app_pid/exe")" = "$tree/bin/glimmora"
expect "1.1.0 holds the single-instance name" test "$(bus_owner_pid)" = "$app_pid"
expect "nothing of the update is left beside the tree" \
  test -z "$(find "$work/apps" -mindepth 1 -maxdepth 1 ! -name glimmora)"
for pid in $old_backends; do
  expect "1.0.0's backend ($pid) was stopped" bash -c "! kill -0 $pid 2>/dev/null"
done
expect "the check asked the compiled-in endpoint as 1.0.0" grep -q '^/updates/latest.json' "$work/www.requests.log"

# The web processes of 1.0.0 end with the exec; 1.1.0 waits for them.
zombies() { ps -o stat= --ppid "$app_pid" | grep -c '^Z' || true; }
for _ in $(seq 1 50); do [ "$(zombies)" = 0 ] && break; sleep 0.1; done
expect "no process of 1.0.0 is left unreaped" test "$(zombies)" = 0

# --- 1.1.0 closes like any start: no child left -----------------------------
children="$(pgrep -P "$app_pid" || true)"
stop_app "1.1.0"
# The web processes end once their channels close; give them a moment.
state_of() { awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }
alive() { local p s; for p in $children; do s="$(state_of "$p")"; [ -n "$s" ] && [ "$s" != Z ] && echo "$p"; done; }
for _ in $(seq 1 50); do [ -z "$(alive)" ] && break; sleep 0.1; done
expect "every child of 1.1.0 ended with it ($(echo "$children" | wc -w) checked)" test -z "$(alive)"

if [ "$failures" != 0 ]; then
  for run in loose skip manual gate; do
    echo "--- $run: app log" >&2; cat "$work/$run/app.log" >&2 || true
    echo "--- $run: backend requests" >&2; cat "$work/$run/backend.log" >&2 || true
  done
  exit 1
fi
echo "relaunch: all passed"
