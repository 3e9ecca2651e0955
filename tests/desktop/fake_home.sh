# Sourced by the desktop window tests: a source home that passes the set-up
# checks and whose bundled "node" only sleeps, so the real shell starts, shows
# the launcher (the backend never answers) and stays up until it is closed.
make_fake_home() {  # dir
  local home="$1"
  mkdir -p "$home/backend/node_modules" "$home/backend/configs" "$home/backend/.runtime" "$home/frontend/dist"
  echo '{}' >"$home/backend/package.json"
  echo '{}' >"$home/frontend/package.json"
  echo '<!doctype html>' >"$home/frontend/dist/index.html"
  echo 'a: 1' >"$home/backend/configs/config.yaml"
  printf '#!/bin/sh\nexec sleep 600\n' >"$home/backend/.runtime/node"
  chmod +x "$home/backend/.runtime/node"
}
