#!/usr/bin/env bash
# Start-up benchmark of the window: time from the exec of the program to the
# launcher page's first load-finished, and resident memory once idle (3 s
# after the load), for the shell's host and for a minimal GTK + WebKitGTK
# window showing the same page. The difference is what the shell adds.
#
#   bash bench/startup.sh [BUILD_DIR]      (default: build)
#
# The shell here is tests/window/fixtures/host_fixture (the real LinuxHost
# with an empty set-up hook: no backend is started); GLIMMORA_BENCH_SHELL
# names another program that honours GLIMMORA_TRACE_STARTUP=1. RUNS sets the
# number of measured runs (default 7; one unmeasured warm-up run comes first).
# Needs cc, pkg-config, the GTK/WebKit development files and, without a
# DISPLAY, Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${RUNS:-7}"
shell_bin="${GLIMMORA_BENCH_SHELL:-$build/tests/window_host_fixture}"
if [ ! -x "$shell_bin" ]; then
  echo "no $shell_bin: build it with  cmake --build $build --target window_host_fixture" >&2
  exit 1
fi

# shellcheck source=bench/scratch.sh
. "$root/bench/scratch.sh" startup

cc -O2 -o "$work/minimal_webview" "$root/bench/minimal_webview.c" $(pkg-config --cflags --libs webkitgtk-6.0)
cc -O2 -o "$work/startup_clock" "$root/bench/startup_clock.c"

# shellcheck source=bench/private_session.sh
. "$root/bench/private_session.sh"

# kB of a field of /proc/PID/status or smaps_rollup.
kb() { awk -v k="$2:" '$1 == k { print $2; exit }' "$1" 2>/dev/null || echo 0; }

# All descendants of a process.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      for (i in pids) {
        p = pids[i]; q = parent[p]
        while (q != "" && q != 0 && q != 1) { if (q == root) { print p; break } q = parent[q] }
      }
    }'
}

# One run: prints "load_ms rss_kb pss_kb helpers_rss_kb helpers_pss_kb".
measure() {
  local home
  home="$(mktemp -d "$work/home.XXXXXX")"
  mkdir -m 700 "$home/runtime"
  in_home "$home" GLIMMORA_TRACE_STARTUP=1 FIXTURE_APP_ID="com.brevaro.pelagodrama.bench.r${RANDOM}" \
    "$work/startup_clock" "$@" >/dev/null 2>"$home/stderr" </dev/null &
  local pid=$!
  local i
  for i in $(seq 1 1200); do
    grep -q "load-finished" "$home/stderr" && break
    sleep 0.02
  done
  local t0 t1
  t0="$(sed -n 's/.*exec monotonic_us=\([0-9]*\).*/\1/p' "$home/stderr" | head -n1)"
  t1="$(sed -n 's/.*load-finished monotonic_us=\([0-9]*\).*/\1/p' "$home/stderr" | head -n1)"
  sleep 3
  local rss pss hrss=0 hpss=0 p
  rss="$(kb /proc/$pid/status VmRSS)"
  pss="$(kb /proc/$pid/smaps_rollup Pss)"
  for p in $(descendants "$pid"); do
    hrss=$((hrss + $(kb /proc/$p/status VmRSS)))
    hpss=$((hpss + $(kb /proc/$p/smaps_rollup Pss)))
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$t0" ] || [ -z "$t1" ]; then
    echo "no load-finished line from $*:" >&2
    cat "$home/stderr" >&2
    return 1
  fi
  echo "$(( (t1 - t0) / 1000 )) $rss $pss $hrss $hpss"
}

# Median and range of column $2 of file $1.
stats() { sort -n -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s\n", m, v[1], v[NR] }'; }

page="file://$root/ui/index.html"
declare -A label=([shell]="shell host (glimmora://localhost/index.html)" [minimal]="minimal GTK + WebKitGTK window ($page)")
for name in shell minimal; do
  if [ "$name" = shell ]; then cmd=("$shell_bin"); else cmd=("$work/minimal_webview" "$page"); fi
  measure "${cmd[@]}" >/dev/null  # warm-up: first start of the binaries and caches
  : >"$work/$name.txt"
  for _ in $(seq 1 "$runs"); do measure "${cmd[@]}" >>"$work/$name.txt"; done
done

echo "Start-up over $runs runs (median, min-max); memory 3 s after load; $(date -u +%Y-%m-%d), $(nproc) CPUs, GSK_RENDERER=${GSK_RENDERER:-default}"
echo
echo "| program | exec to load-finished (ms) | process RSS (MiB) | process PSS (MiB) | WebKit helpers RSS (MiB) | helpers PSS (MiB) |"
echo "|---|---|---|---|---|---|"
for name in shell minimal; do
  read -r lm lmin lmax < <(stats "$work/$name.txt" 1)
  row="| ${label[$name]} | $lm ($lmin-$lmax)"
  for col in 2 3 4 5; do
    read -r m _ _ < <(stats "$work/$name.txt" "$col")
    row="$row | $(awk -v k="$m" 'BEGIN { printf "%.1f", k / 1024 }')"
  done
  echo "$row |"
done
read -r sl _ _ < <(stats "$work/shell.txt" 1)
read -r ml _ _ < <(stats "$work/minimal.txt" 1)
read -r sr _ _ < <(stats "$work/shell.txt" 2)
read -r mr _ _ < <(stats "$work/minimal.txt" 2)
echo
echo "Shell overhead (medians): $(awk -v a="$sl" -v b="$ml" 'BEGIN { printf "%+d ms", a - b }'), $(awk -v a="$sr" -v b="$mr" 'BEGIN { printf "%+.1f MiB", (a - b) / 1024 }') process RSS"
