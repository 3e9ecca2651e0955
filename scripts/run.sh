#!/usr/bin/env bash
# The main job: installs what is needed, builds the shell, prepares the demo
# backend home and runs the app on it. Without a display it runs under a
# private Xvfb, saves a screenshot of the window and says where it is.
#   GLIMMORA_RUN_SECONDS=N  stop the app after N seconds (default: run until Ctrl+C)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh --run
bash scripts/setup.sh
# A release configuration of the app alone: no tests, no benchmarks.
GLIMMORA_BUILD_DIR="${GLIMMORA_BUILD_DIR:-$root/build-run}"
export GLIMMORA_BUILD_DIR
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DGLIMMORA_TESTS=OFF -DGLIMMORA_BENCH=OFF

export GLIMMORA_VIRIV_HOME="$root/demo/glimmora-viriv"
app="$GLIMMORA_BUILD_DIR/glimmora"

headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  # shellcheck source=scripts/xvfb-env.sh
  . scripts/xvfb-env.sh
  glimmora_start_xvfb
fi

run_app() {
  local shot_dir="$root/out"
  mkdir -p "$shot_dir"
  "$app" &
  local pid=$!
  trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' INT TERM
  if [ "$headless" = 1 ]; then
    # Give the launcher time to bring the backend up and hand over the window.
    for _ in $(seq 1 60); do
      curl -fs -o /dev/null http://127.0.0.1:5679/api/v1/health && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.5
    done
    sleep 4
    if kill -0 $pid 2>/dev/null; then
      import -window root "$shot_dir/screenshot.png" 2>/dev/null &&
        echo "[run] screenshot of the window: $shot_dir/screenshot.png"
    fi
  fi
  if [ -n "${GLIMMORA_RUN_SECONDS:-}" ]; then
    sleep "$GLIMMORA_RUN_SECONDS"
    kill -TERM $pid 2>/dev/null || true
  else
    echo "[run] Glimmora is running (pid $pid); close the window or press Ctrl+C to stop."
  fi
  wait $pid
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ "$headless" = 1 ]; then
  # A private session bus with an unlocked throw-away keyring, so the
  # credential store works on a bare machine too.
  export -f run_app
  export root app headless
  # Not exec'd: this shell's exit trap stops the private Xvfb afterwards.
  bash scripts/with-keyring.sh bash -c run_app
else
  run_app
fi
