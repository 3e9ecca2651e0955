#!/usr/bin/env bash
# Runs the demo backend and cloud companion tests. Run scripts/setup.sh first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
backend="$here/../../demo/glimmora-viriv/backend"
if [ ! -f "$backend/node_modules/tsx/dist/cli.mjs" ]; then
  echo "demo backend dependencies are missing: run bash scripts/setup.sh first" >&2
  exit 1
fi
exec node --test --test-concurrency=1 "$here/demo-backend.test.mjs" "$here/cloud-server.test.mjs"
