#!/usr/bin/env bash
# Installs everything, builds (warnings are errors), and runs every test (C++
# programs, the window under Xvfb, the launcher page in headless Chromium, the
# demo backend) through ctest inside a private D-Bus session with a throw-away
# keyring; then the sanitizer, clang and fuzzing runs of scripts/sanitize.sh,
# and clang-tidy over src/ (scripts/check.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ "${1:-}" != "--tests-only" ]; then
  bash scripts/install-deps.sh
  bash scripts/setup.sh
  bash tests/ui/run.sh --install-only
  bash scripts/build.sh -DGLIMMORA_TESTS=ON -DGLIMMORA_WERROR=ON

  # The tests start backends on the fixed ports 5679 and 4000 and clear
  # whatever holds them. In a network namespace of their own (loopback only)
  # they neither meet nor disturb a Glimmora or another test run on this
  # machine. Needs root; elsewhere they share the machine's ports.
  if unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
    exec unshare -n bash -c 'ip link set lo up && exec bash scripts/test.sh --tests-only'
  fi
  echo "[tests] no private network namespace here: the tests use this machine's ports 5679 and 4000"
fi

# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh
glimmora_start_xvfb

# Tests write their own temporary homes; keep the user's untouched.
export GLIMMORA_TEST_ROOT="$(mktemp -d /tmp/glimmora-tests.XXXXXX)"
status=0
bash scripts/with-keyring.sh bash scripts/ctest-run.sh tests --test-dir build --output-on-failure -j2 || status=$?
bash scripts/sanitize.sh || status=$?
bash scripts/check.sh || status=$?
rm -rf "$GLIMMORA_TEST_ROOT"
exit $status
