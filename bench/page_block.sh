#!/usr/bin/env bash
# The shell's main-thread stall while pages post messages the bridge refuses
# (bench/page_block.cpp), on a private display (when there is none) and a
# private session bus.
#
#   bash bench/page_block.sh [BUILD_DIR] [benchmark flags...]   (default: build)
#
# Needs a build with GLIMMORA_TESTS=ON (the window fixture):
#   cmake --build build --target page_block_bench
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
build="$(cd "$build" && pwd)"
bin="$build/bench/page_block_bench"
if [ ! -x "$bin" ]; then
  echo "no $bin: build it with  cmake --build $build --target page_block_bench  (GLIMMORA_TESTS=ON)" >&2
  exit 1
fi

# shellcheck source=bench/scratch.sh
. "$root/bench/scratch.sh" page-block

# shellcheck source=bench/private_session.sh
. "$root/bench/private_session.sh"
export GLIMMORA_TEST_ROOT="$work" NO_AT_BRIDGE=1 GTK_A11Y=none
"$bin" "$@"
