#!/usr/bin/env bash
# A signed update end to end, in the real window: version 1.0.0 installed in a
# temporary tree finds 1.1.0 through its compiled-in loopback endpoint, the
# launcher's gate downloads, verifies and installs it (nobody presses Escape)
# and relaunches; the same process then runs 1.1.0 from the same tree, its
# window enters the workbench with the new version in its user agent, the
# replaced tree is removed once it started, and no child of 1.0.0 is left.
#
#   relaunch.sh OLD_PROGRAM NEW_PROGRAM RELEASE_TOOL VARIANT_DIR PORT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
old_program="$1" new_program="$2" release_tool="$3" variant_dir="$4" port="$5"
for tool in Xvfb xdpyinfo openssl python3 tar; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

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
failures=0
app_pid="" server_pid=""
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
expect() {  # description, condition...
  local what="$1"; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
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

unset DISPLAY
# shellcheck source=scripts/xvfb-env.sh
. "$repo/scripts/xvfb-env.sh"
glimmora_start_xvfb >/dev/null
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

# --- start 1.0.0 and let the gate run ---------------------------------------
loopback_release_start "$work" "$home" "$tree/bin/glimmora"
app_pid="$release_app_pid"
backend_log="$work/backend.log"
log="$work/app.log"

expect "1.0.0 starts from its install tree" wait_for "[update] version 1.0.0 running from $tree" "$log" 20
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
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
expect "1.1.0 ends normally on SIGTERM (status $status)" test "$status" = 0
# The web processes end once their channels close; give them a moment.
state_of() { awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }
alive() { local p s; for p in $children; do s="$(state_of "$p")"; [ -n "$s" ] && [ "$s" != Z ] && echo "$p"; done; }
for _ in $(seq 1 50); do [ -z "$(alive)" ] && break; sleep 0.1; done
expect "every child of 1.1.0 ended with it ($(echo $children | wc -w) checked)" test -z "$(alive)"

if [ "$failures" != 0 ]; then
  echo "--- app log" >&2; cat "$log" >&2
  echo "--- backend requests" >&2; cat "$backend_log" >&2
  exit 1
fi
echo "relaunch: all passed"
