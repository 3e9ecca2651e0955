#!/usr/bin/env bash
# scripts/run.sh without a display, around a stand-in app: the private Xvfb
# it starts, and the session bus and keyring it makes when there is none,
# are all gone when it returns, and its status is the app's.
# The real run.sh, xvfb-env.sh and with-keyring.sh are copied into a scratch
# tree whose install, set-up and build steps are stubs.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=tests/script_test.sh
. "$repo/tests/script_test.sh"
need_tools Xvfb xdpyinfo dbus-run-session gnome-keyring-daemon gdbus

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/run-headless.XXXXXX")"
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local pid
  cat "$work"/*/pids 2>/dev/null | while read -r pid; do kill "$pid" 2>/dev/null || true; done
  if [ "$failures" = 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}
trap cleanup EXIT

make_tree() {  # dir
  local tree="$1"
  mkdir -p "$tree/scripts"
  cp "$repo/scripts/run.sh" "$repo/scripts/xvfb-env.sh" "$repo/scripts/with-keyring.sh" "$tree/scripts/"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/install-deps.sh"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/setup.sh"
  # The "build" leaves a stand-in app that writes down the processes it was
  # given (the display's server, the bus, the keyring) and exits at once.
  cat >"$tree/scripts/build.sh" <<'BUILD'
#!/usr/bin/env bash
set -euo pipefail
mkdir -p "$GLIMMORA_BUILD_DIR"
cat >"$GLIMMORA_BUILD_DIR/glimmora" <<'APP'
#!/usr/bin/env bash
out="$(dirname "$0")/.."
echo "${DISPLAY:-}" >"$out/display"
tr -d ' \n' <"/tmp/.X${DISPLAY#:}-lock" >>"$out/pids" && echo >>"$out/pids"
owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "$(owner org.freedesktop.DBus)" >>"$out/pids"
  keyring="$(owner org.freedesktop.secrets)"
  [ -n "$keyring" ] && echo "$keyring" >>"$out/pids" && echo yes >"$out/keyring"
fi
exit "${STAND_IN_STATUS:-0}"
APP
chmod +x "$GLIMMORA_BUILD_DIR/glimmora"
BUILD
}


gone() {  # pid: ended (waits a little for a signalled process to finish)
  local _
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# name | session bus given | app status | keyring expected
cases=(
  "no bus|no|0|yes"
  "no bus, app fails|no|3|yes"
  "own bus|yes|0|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name bus status want_keyring <<<"$row"
  tree="$work/${name//[^a-z]/_}"
  make_tree "$tree"
  : >"$tree/pids"
  cmd=(env -u DISPLAY -u WAYLAND_DISPLAY -u GLIMMORA_BUILD_DIR
       GLIMMORA_RUN_SECONDS=0 STAND_IN_STATUS="$status" bash "$tree/scripts/run.sh")
  if [ "$bus" = yes ]; then
    cmd=(dbus-run-session -- "${cmd[@]}")
  else
    cmd=(env -u DBUS_SESSION_BUS_ADDRESS "${cmd[@]}")
  fi
  set +e
  "${cmd[@]}" >"$tree/run.log" 2>&1 </dev/null
  got=$?
  set -e
  problem=""
  [ "$got" = "$status" ] || problem+=" status $got (want $status);"
  grep -q '^\[xvfb\] started on :' "$tree/run.log" || problem+=" no private Xvfb;"
  [ -s "$tree/display" ] && [ "$(cat "$tree/display")" != "" ] || problem+=" the app saw no display;"
  [ "$(cat "$tree/keyring" 2>/dev/null || echo no)" = "$want_keyring" ] || problem+=" keyring on the bus: want $want_keyring;"
  [ -n "$(head -1 "$tree/pids")" ] || problem+=" no Xvfb pid recorded;"
  while read -r pid; do
    gone "$pid" || problem+=" left running: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null || echo "$pid");"
  done <"$tree/pids"
  if [ -z "$problem" ]; then ok "$name"; else fail "$name:$problem"; sed 's/^/    /' "$tree/run.log" >&2; fi
done

exit $((failures > 0))
