#!/usr/bin/env bash
# Static checks: clang-tidy-19 (the checks in .clang-tidy) over every source
# file under src/, with the compile commands of build/ (configured here if
# needed). Exits non-zero on any finding.
# Usage: scripts/check.sh [file...]   (default: all of src/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${GLIMMORA_BUILD_DIR:-$root/build}"
cd "$root"

[ -f "$build/compile_commands.json" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMORA_TESTS=ON >/dev/null

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp')
fi
start=$SECONDS
status=0
run-clang-tidy-19 -quiet -p "$build" -extra-arg=-Wno-unknown-warning-option -j"$(nproc)" "${files[@]/#/$root/}" >"$build/clang-tidy.log" 2>&1 || status=$?
grep -E '^/.*: (warning|error):' "$build/clang-tidy.log" | sort -u || true
echo "[check] clang-tidy on ${#files[@]} files: $((SECONDS - start)) s$([ $status -eq 0 ] || echo ", findings (full log: $build/clang-tidy.log)")"
exit $status
