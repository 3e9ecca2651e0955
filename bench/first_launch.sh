#!/usr/bin/env bash
# First-launch benchmark of the real shell on the demo home: from the exec of
# the program to
#   - the launcher's first load-finished (GLIMMORA_TRACE_STARTUP=1 trace),
#     beside a minimal GTK + WebKitGTK window showing the launcher file;
#   - the backend process started (seen among the shell's children, polled
#     every 10 ms with shell builtins only);
#   - the window asking the backend for its page (the first connection of
#     WebKit's network process to 127.0.0.1:5679, polled every 10 ms with ss
#     once the launcher has loaded).
#
#   bash bench/first_launch.sh [BUILD_DIR]     (default: build; RUNS=5;
#                                              BENCH_KEYRING=unlocked or absent)
#
# Needs the demo home prepared (scripts/setup.sh), root for a private network
# namespace (the fixed ports stay private), and Xvfb without a DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${RUNS:-5}"
demo="$root/demo/glimmora-viriv"
[ -x "$build/glimmora" ] || { echo "no $build/glimmora" >&2; exit 1; }
[ -d "$demo/backend/node_modules" ] || { echo "prepare the demo home first: bash scripts/setup.sh" >&2; exit 1; }

if [ "${1:-}" != "--inside" ] && [ -z "${GLIMMORA_BENCH_INSIDE:-}" ]; then
  exec unshare -n env GLIMMORA_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$build"
fi

# shellcheck source=bench/scratch.sh
. "$root/bench/scratch.sh" first-launch
read -r -a webkit_flags <<<"$(pkg-config --cflags --libs webkitgtk-6.0)"
cc -O2 -o "$work/minimal_webview" "$root/bench/minimal_webview.c" "${webkit_flags[@]}"
cc -O2 -o "$work/startup_clock" "$root/bench/startup_clock.c"
# Prints CLOCK_MONOTONIC in microseconds, the clock of the trace lines.
cat >"$work/clocks.c" <<'C'
#include <stdio.h>
#include <time.h>
int main(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); printf("%lld\n", t.tv_sec * 1000000LL + t.tv_nsec / 1000); return 0; }
C
cc -O2 -o "$work/clocks" "$work/clocks.c"
# shellcheck source=bench/private_session.sh
. "$root/bench/private_session.sh"

# The credential store, as a desktop session has it: an unlocked throw-away
# keyring on the private bus. BENCH_KEYRING=absent leaves the bus to start one
# itself, which then waits on a first-use prompt that no one answers (the
# store's answer limit decides).
if [ "${BENCH_KEYRING:-unlocked}" = unlocked ]; then
  mkdir -p "$work/keyring/home" "$work/keyring/data" "$work/keyring/run" && chmod 700 "$work/keyring/run"
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' |
    env -u DISPLAY HOME="$work/keyring/home" XDG_DATA_HOME="$work/keyring/data" XDG_RUNTIME_DIR="$work/keyring/run" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring/log" 2>&1 &
  pids_to_stop+=($!)
  gdbus wait --session --timeout 15 org.freedesktop.secrets ||
    { echo "no keyring appeared on the private bus" >&2; cat "$work/keyring/log" >&2; exit 1; }
fi

# WebKit's helper processes now and then fail to start on a loaded machine
# (the program then stops with "readPIDFromPeer"): such a run is repeated,
# at most twice.
retry() {
  local n
  for n in 1 2 3; do
    "$@" && return 0
    echo "run failed (attempt $n)" >&2
  done
  return 1
}

# The polling below starts no process while the launcher loads (builtins
# only), so it does not take CPU time the measured programs need.
exec 8<> <(:)
tick() { read -r -t 0.01 -u 8 _ || true; }
# True when the file holds the text.
file_has() {
  local lines
  mapfile -t lines <"$1" 2>/dev/null || return 1
  [[ "${lines[*]}" == *"$2"* ]]
}
# True when a direct child of the process (forked by any of its threads)
# runs node or npm.
has_node_child() {
  local f c arg0 kids
  for f in /proc/"$1"/task/*/children; do
    kids=()
    # The list ends without a line feed: read reports the end of the file.
    read -r -a kids <"$f" 2>/dev/null || [ "${#kids[@]}" -gt 0 ] || continue
    for c in "${kids[@]}"; do
      arg0=""
      IFS= read -r -d '' arg0 <"/proc/$c/cmdline" 2>/dev/null || true
      [[ "$arg0" == *node* || "$arg0" == *npm* ]] && return 0
    done
  done
  return 1
}
trace_time() { sed -n "s/.*$2 monotonic_us=\([0-9]*\).*/\1/p" "$1" | head -n1; }

# Each program measured starts as on its first launch: its own empty home
# and XDG folders. The GL driver's shader cache is shared by both and warmed
# by the unmeasured first runs, as on a desktop where other GTK programs have
# run (compiling GTK's shaders afresh costs either program some 300 ms).
export MESA_SHADER_CACHE_DIR="$work/gl-shader-cache"
fresh_home() {
  rm -rf "$1"
  mkdir -p "$1/runtime" && chmod 700 "$1/runtime"
  : >"$1/err"
}

# One run of the shell: prints "loaded_ms spawned_ms page_ms".
measure_shell() {
  local home="$work/home.$1"
  fresh_home "$home"
  in_home "$home" GLIMMORA_TRACE_STARTUP=1 GLIMMORA_VIRIV_HOME="$demo" \
    "$work/startup_clock" "$build/glimmora" >"$home/out" 2>"$home/err" </dev/null &
  local pid=$! spawned="" page="" loaded_seen=""
  for _ in $(seq 1 6000); do
    if [ -z "$spawned" ] && has_node_child "$pid"; then spawned="$("$work/clocks")"; fi
    [ -z "$loaded_seen" ] && file_has "$home/err" "load-finished" && loaded_seen=1
    # The window asks for the backend's page only from the loaded launcher.
    if [ -n "$loaded_seen" ] && [ -z "$page" ] &&
      ss -Htnp state all '( dport = :5679 )' 2>/dev/null | grep -q WebKitNetwork; then
      page="$("$work/clocks")"
    fi
    [ -n "$page" ] && [ -n "$spawned" ] && break
    tick
  done
  local t0 loaded
  t0="$(trace_time "$home/err" exec)"
  loaded="$(trace_time "$home/err" load-finished)"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$t0" ] || [ -z "$loaded" ] || [ -z "$spawned" ] || [ -z "$page" ]; then
    echo "incomplete run: exec=$t0 loaded=$loaded spawned=$spawned page=$page" >&2
    tail -n 20 "$home/err" "$home/out" >&2
    return 1
  fi
  echo "$(( (loaded - t0) / 1000 )) $(( (spawned - t0) / 1000 )) $(( (page - t0) / 1000 ))"
}

measure_minimal() {
  local home="$work/home.minimal"
  fresh_home "$home"
  in_home "$home" "$work/startup_clock" "$work/minimal_webview" "file://$root/ui/index.html" >/dev/null 2>"$work/min.err" </dev/null &
  local pid=$!
  for _ in $(seq 1 3000); do file_has "$work/min.err" "load-finished" && break; tick; done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local t0 t1
  t0="$(trace_time "$work/min.err" exec)"
  t1="$(trace_time "$work/min.err" load-finished)"
  [ -n "$t0" ] && [ -n "$t1" ] || return 1
  echo "$(( (t1 - t0) / 1000 ))"
}

measure_minimal >/dev/null
measure_shell warm >/dev/null || true
: >"$work/shell.txt"
: >"$work/minimal.txt"
for r in $(seq 1 "$runs"); do
  retry measure_minimal >>"$work/minimal.txt"
  retry measure_shell "$r" >>"$work/shell.txt"
done
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%d (%d-%d)", m, v[1], v[NR] }'; }
echo "First launch on the demo home, $runs runs, keyring ${BENCH_KEYRING:-unlocked}, median (min-max) in ms; $(date -u +%Y-%m-%d), $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
echo "exec -> launcher loaded:        $(cut -d' ' -f1 "$work/shell.txt" | median)   minimal window: $(median <"$work/minimal.txt")"
echo "exec -> backend spawned:        $(cut -d' ' -f2 "$work/shell.txt" | median)"
echo "exec -> backend page requested: $(cut -d' ' -f3 "$work/shell.txt" | median)"
