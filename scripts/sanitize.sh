#!/usr/bin/env bash
# The checked builds CI runs after the main tests. Each has its own build
# directory, builds only what it runs, at -O1, with clang-19 and without the
# Linux host (GLIMMORA_CORE_ONLY), which also proves the core builds with a
# second compiler:
#   build-asan  ASan + UBSan: every C++ test program that needs no host, then
#               each fuzz target for GLIMMORA_FUZZ_SECONDS (default 20);
#   build-tsan  TSan: the threaded programs (bridge, core, backend, media).
# A sanitizer report ends the program with an error, so it fails its test.
# Usage: scripts/sanitize.sh [asan|tsan|fuzz]...   (default: all three)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan fuzz)

# addr2line (binutils) names the functions and lines in reports.
sym="external_symbolizer_path=$(command -v addr2line)"
export ASAN_OPTIONS="$sym:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="$sym:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="$sym:halt_on_error=1:second_deadlock_stack=1"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR=1
fi

configure() {  # configure <dir> <cmake args>...
  local dir="$1"; shift
  CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DGLIMMORA_CORE_ONLY=ON -DGLIMMORA_TESTS=ON -DGLIMMORA_BENCH=OFF -DGLIMMORA_WERROR=ON \
    "${launcher[@]}" "$@" >/dev/null
}

timed() {  # timed <label> <command>...
  local start=$SECONDS status=0
  "${@:2}" || status=$?
  echo "[sanitize] $1: $((SECONDS - start)) s$([ $status -eq 0 ] || echo ", FAILED ($status)")"
  return $status
}

status=0
for step in "${steps[@]}"; do
  case "$step" in
    asan)
      configure build-asan -DGLIMMORA_SANITIZE=address,undefined -DGLIMMORA_FUZZ=ON \
        -DGLIMMORA_FUZZ_SECONDS="${GLIMMORA_FUZZ_SECONDS:-20}"
      timed "asan build" cmake --build "$root/build-asan" -j"$(nproc)" || { status=1; continue; }
      timed "asan tests" bash "$root/scripts/ctest-run.sh" asan --test-dir "$root/build-asan" -LE fuzz --output-on-failure -j2 || status=1
      ;;
    fuzz)
      [ -d "$root/build-asan" ] || { echo "[sanitize] fuzz needs the asan step first"; status=1; continue; }
      timed "fuzz runs" bash "$root/scripts/ctest-run.sh" fuzz --test-dir "$root/build-asan" -L fuzz --output-on-failure -j2 || status=1
      ;;
    tsan)
      configure build-tsan -DGLIMMORA_SANITIZE=thread
      timed "tsan build" cmake --build "$root/build-tsan" -j"$(nproc)" \
        --target test_bridge test_core test_backend test_media || { status=1; continue; }
      timed "tsan tests" bash "$root/scripts/ctest-run.sh" tsan --test-dir "$root/build-tsan" --output-on-failure -j2 \
        -R '^(bridge|core|backend|media)$' || status=1
      ;;
    *) echo "[sanitize] unknown step: $step"; status=1 ;;
  esac
done
exit $status
