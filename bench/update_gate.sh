#!/usr/bin/env bash
# The update gate's cost in the real window: the same test build of the shell
# (version 1.0.0, tests/update/release_variant.cpp) started RUNS times each
# (default 5, alternating, medians printed)
#   - "offered": from an install tree, with the updater and process
#     facilities; its loopback HTTPS endpoint offers 1.0.0, so no update;
#   - "absent": the same program outside an install tree, so the launcher has
#     no updater and its gate enters at once.
# Measured on CLOCK_MONOTONIC (GLIMMORA_TRACE_STARTUP=1 and the stand-in
# backend's request log): from the readiness poll that let the gate start
# (its /api/v1/ai-configs request) to the window leaving the launcher for the
# workbench (the navigation's policy decision), and from the launcher's
# load-finished to that navigation.
#
#   bash bench/update_gate.sh [BUILD_DIR]     (default: build; RUNS=5; KEEP=1 keeps the logs)
#
# Needs the test builds (cmake --build BUILD --target glimmora_old_release
# glimmora-release), root for a private network namespace (fixed ports) and
# Xvfb.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
runs="${RUNS:-5}"
program="$build/tests/glimmora_old_release"
release_tool="$build/glimmora-release"
variant_dir="$build/tests/update_variant"
port=5693
for bin in "$program" "$release_tool"; do
  [ -x "$bin" ] || { echo "no $bin: cmake --build $build --target glimmora_old_release glimmora-release" >&2; exit 1; }
done
if [ -z "${GLIMMORA_BENCH_INSIDE:-}" ]; then
  exec unshare -n env GLIMMORA_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$build"
fi

work="$(mktemp -d /tmp/glimmora-gate-bench.XXXXXX)"
release_server_pid="" release_app_pid=""
unset DISPLAY
# shellcheck source=scripts/xvfb-env.sh
. "$repo/scripts/xvfb-env.sh"
glimmora_start_xvfb >/dev/null
cleanup() {
  [ -n "$release_app_pid" ] && kill -KILL "$release_app_pid" 2>/dev/null || true
  [ -n "$release_server_pid" ] && kill "$release_server_pid" 2>/dev/null || true
  kill "$GLIMMORA_XVFB_PID" 2>/dev/null || true
  rm -f "$variant_dir/update.pub.b64" "$variant_dir/ca.pem"
  # The last start's web processes may still be writing their caches.
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }; fi
}
trap cleanup EXIT

# shellcheck source=tests/update/loopback_release.sh
. "$repo/tests/update/loopback_release.sh"
loopback_release_keys "$work" "$variant_dir"
loopback_release_offer "$work" "$port" 1.0.0 "$program"
loopback_release_serve "$work" "$port"
loopback_release_home "$work/home"
loopback_release_install "$work/offered/glimmora" "$program"
mkdir -p "$work/absent"
cp "$program" "$work/absent/glimmora"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# One start: prints "gate_ms loaded_to_navigation_ms".
measure() {  # kind run
  local dir="$work/$1.$2" exe="$work/$1/glimmora"
  [ "$1" = offered ] && exe="$work/offered/glimmora/bin/glimmora"
  mkdir -p "$dir"
  # No session bus: no keyring prompt, and no other instance to hand over to.
  loopback_release_start "$dir" "$work/home" "$exe" GLIMMORA_TRACE_STARTUP=1 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
  for _ in $(seq 1 300); do
    grep -q ' / ' "$dir/backend.log" && break
    sleep 0.1
  done
  kill -TERM "$release_app_pid" 2>/dev/null || true
  wait "$release_app_pid" 2>/dev/null || true
  release_app_pid=""
  local expected="updater not offered"
  [ "$1" = offered ] && expected="[update] version 1.0.0 running from"
  grep -qF "$expected" "$dir/app.log" || { echo "$1: no '$expected' in its log" >&2; cat "$dir/app.log" >&2; exit 1; }
  local loaded left
  loaded="$(sed -n 's/.*load-finished monotonic_us=\([0-9]*\).*/\1/p' "$dir/app.log" | head -n1)"
  left="$(sed -n 's/.*navigation monotonic_us=\([0-9]*\).*/\1/p' "$dir/app.log" | head -n1)"
  awk -v loaded="$loaded" -v left="$left" '
    $3 ~ /^\/api\/v1\/ai-configs/ && $2 < left { poll = $2 }
    END {
      if (!left || !poll || !loaded) { print "incomplete run" > "/dev/stderr"; exit 1 }
      printf "%.1f %.1f\n", (left - poll) / 1000, (left - loaded) / 1000
    }' "$dir/backend.log"
}

for run in $(seq 1 "$runs"); do
  for kind in absent offered; do
    measure "$kind" "$run" | tee -a "$work/$kind.figures" | sed "s/^/$kind run $run: gate_ms loaded_to_navigation_ms = /"
  done
done
for kind in absent offered; do
  gate="$(awk '{print $1}' "$work/$kind.figures" | median)"
  page="$(awk '{print $2}' "$work/$kind.figures" | median)"
  echo "$kind: median poll to navigation ${gate} ms, load-finished to navigation ${page} ms"
  printf '%s %s\n' "$gate" "$page" >"$work/$kind.median"
done
read -r gate_absent page_absent <"$work/absent.median"
read -r gate_offered page_offered <"$work/offered.median"
awk -v a="$gate_absent" -v b="$gate_offered" -v c="$page_absent" -v d="$page_offered" \
  'BEGIN {printf "added by the gate: %.1f ms (poll to navigation), %.1f ms (load-finished to navigation)\n", b - a, d - c}'
