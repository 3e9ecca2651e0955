#!/usr/bin/env bash
# Installs everything, builds (warnings are errors), and runs every test (C++
# programs, the window under Xvfb, the launcher page in headless Chromium, the
# demo backend) through ctest inside a private D-Bus session with a throw-away
# keyring; then the sanitizer, clang and fuzzing runs of scripts/sanitize.sh,
# and clang-tidy over src/ (scripts/check.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
bash scripts/setup.sh
(cd tests/ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; })
bash scripts/build.sh -DGLIMMORA_TESTS=ON -DGLIMMORA_WERROR=ON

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
