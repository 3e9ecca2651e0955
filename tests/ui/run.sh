#!/usr/bin/env bash
# Launcher page tests: headless Debian Chromium driven by playwright-core, plus
# the zh-TW dictionary check (OpenCC). System packages come from
# scripts/install-deps.sh (chromium, opencc, nodejs); npm packages are
# installed here when missing (`run.sh --install-only` does only that, for a
# test run without network). Exits non-zero when a test fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

for tool in node npm opencc "${CHROMIUM_PATH:-/usr/bin/chromium}"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "[ui-tests] missing $tool: run scripts/install-deps.sh" >&2
    exit 1
  fi
done

if [ ! -d "$here/node_modules/playwright-core" ] || [ ! -d "$here/node_modules/axe-core" ]; then
  echo "[ui-tests] npm ci in tests/ui"
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
# opencc lists prebuilt addons for other platforms as optional dependencies
# that the registry here lacks, which `npm ci` refuses; only its data files are
# used, so install from the lock without them and without touching the lock.
if [ ! -d "$repo/tools/gen-zh-tw/node_modules/opencc" ]; then
  echo "[ui-tests] npm install in tools/gen-zh-tw"
  (cd "$repo/tools/gen-zh-tw" && npm install --ignore-scripts --omit=optional --no-save --no-audit --no-fund --loglevel=error)
fi

[ "${1:-}" != "--install-only" ] || exit 0

cd "$here"
exec node --test --test-reporter=spec flow.test.js wizard.test.js update.test.js i18n.test.js shell.test.js a11y.test.js
