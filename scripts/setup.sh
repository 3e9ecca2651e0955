#!/usr/bin/env bash
# Prepares the demo source home (demo/glimmora-viriv) in place so that the shell
# finds it ready: backend dependencies installed, the private runtime links
# backend/.runtime/node and backend/.runtime/ffmpeg, the prebuilt workbench
# present, and a small sample clip for the media demo.
#
# Safe to run again: dependencies are reinstalled only when the lock file or
# the Node version changed, or when the native SQLite module no longer loads.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
home_dir="$repo_root/demo/glimmora-viriv"
backend_dir="$home_dir/backend"
frontend_dir="$home_dir/frontend"
cloud_dir="$repo_root/demo/cloud-server"
runtime_dir="$backend_dir/.runtime"
samples_dir="$backend_dir/.runtime-samples"

say() { printf '[setup] %s\n' "$*"; }
warn() { printf '[setup] warning: %s\n' "$*" >&2; }
die() { printf '[setup] %s\n' "$*" >&2; exit 1; }

[ -f "$backend_dir/package.json" ] || die "demo source home not found at $home_dir (is this a complete checkout?)"

# --- Node and npm -----------------------------------------------------------

node_bin="$(command -v node || true)"
[ -n "$node_bin" ] || die "node not found on PATH. Install Node.js 20 or newer (bash scripts/install-deps.sh), then run this script again."
node_bin="$(readlink -f "$node_bin")"
case "$node_bin" in
  "$runtime_dir"/*) die "node on PATH is the private runtime link itself ($node_bin); put the system's node first on PATH" ;;
esac
npm_bin="$(command -v npm || true)"
[ -n "$npm_bin" ] || die "npm not found on PATH. Install npm (bash scripts/install-deps.sh), then run this script again."

node_major="$("$node_bin" -p 'process.versions.node.split(".")[0]')"
if [ "$node_major" -lt 20 ]; then
  die "Node.js $("$node_bin" --version) is too old: better-sqlite3 12 needs Node 20 or newer."
fi
say "node: $node_bin ($("$node_bin" --version)), npm: $npm_bin ($("$npm_bin" --version))"

# better-sqlite3 compiles from source when no prebuilt binary can be fetched;
# point node-gyp at the headers that came with this Node so it never has to
# download them.
node_prefix="$(dirname "$(dirname "$node_bin")")"
if [ -z "${npm_config_nodedir:-}" ] && [ -f "$node_prefix/include/node/node.h" ]; then
  export npm_config_nodedir="$node_prefix"
fi
export npm_config_update_notifier=false

# --- backend dependencies ---------------------------------------------------

stamp_file="$backend_dir/node_modules/.glimmora-setup"

install_stamp() {
  local lock_sum="none"
  [ -f "$backend_dir/package-lock.json" ] && lock_sum="$(sha256sum "$backend_dir/package-lock.json" | cut -d' ' -f1)"
  printf '%s node=%s\n' "$lock_sum" "$("$node_bin" --version)"
}

deps_usable() {
  [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$(install_stamp)" ] || return 1
  [ -f "$backend_dir/node_modules/tsx/dist/cli.mjs" ] || return 1
  (cd "$backend_dir" && "$node_bin" -e 'new (require("better-sqlite3"))(":memory:").close()') >/dev/null 2>&1
}

npm_install() {
  local dir="$1"
  if [ -f "$dir/package-lock.json" ]; then
    (cd "$dir" && "$npm_bin" ci --no-audit --no-fund)
  else
    (cd "$dir" && "$npm_bin" install --no-audit --no-fund)
  fi
}

if deps_usable; then
  say "backend dependencies already installed"
else
  say "installing backend dependencies (compiling better-sqlite3 can take a minute or two)"
  rm -f "$stamp_file"
  npm_install "$backend_dir" || die "npm install failed in $backend_dir (see the npm output above). better-sqlite3 needs python3, make and g++ to build."
  (cd "$backend_dir" && "$node_bin" -e 'new (require("better-sqlite3"))(":memory:").close()') \
    || die "better-sqlite3 was installed but does not load in $backend_dir"
  [ -f "$backend_dir/node_modules/tsx/dist/cli.mjs" ] || die "tsx is missing from $backend_dir/node_modules after the install"
  install_stamp > "$stamp_file"
fi

# The cloud companion runs on Node's standard library; install only if it ever
# gains dependencies.
if [ -f "$cloud_dir/package.json" ] && "$node_bin" -e '
    const p = require(process.argv[1]);
    process.exit(Object.keys(p.dependencies || {}).length ? 0 : 1)' "$cloud_dir/package.json"; then
  say "installing cloud-server dependencies"
  npm_install "$cloud_dir" || die "npm install failed in $cloud_dir"
fi

# --- private runtime links --------------------------------------------------

mkdir -p "$runtime_dir"
ln -sfn "$node_bin" "$runtime_dir/node"
say "runtime: $runtime_dir/node -> $node_bin"

ffmpeg_bin="$(command -v ffmpeg || true)"
if [ -n "$ffmpeg_bin" ]; then
  ffmpeg_bin="$(readlink -f "$ffmpeg_bin")"
  ln -sfn "$ffmpeg_bin" "$runtime_dir/ffmpeg"
  say "runtime: $runtime_dir/ffmpeg -> $ffmpeg_bin"
else
  rm -f "$runtime_dir/ffmpeg"
  warn "ffmpeg not found on PATH: thumbnails and waveforms will not work and no sample clip is made. Install it (apt-get install ffmpeg) and run this script again."
fi

# --- sample clip for the workbench's media demo -----------------------------

sample="$samples_dir/sample.mp4"
if [ -n "$ffmpeg_bin" ] && [ ! -s "$sample" ]; then
  mkdir -p "$samples_dir"
  tmp="$samples_dir/.sample.$$.mp4"
  # 4 s test picture with a tone that swells and fades, so the waveform has a shape.
  if "$ffmpeg_bin" -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc=size=320x180:rate=25:duration=4" \
      -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
      -af "volume='0.15+0.85*abs(sin(PI*t/2))':eval=frame" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest "$tmp"; then
    mv -f "$tmp" "$sample"
    say "sample clip: $sample"
  else
    rm -f "$tmp"
    warn "ffmpeg could not render the sample clip; the workbench's media demo will say so"
  fi
elif [ -s "$sample" ]; then
  say "sample clip: $sample"
fi

# --- workbench and configuration --------------------------------------------

[ -f "$frontend_dir/package.json" ] || die "missing $frontend_dir/package.json"
[ -f "$frontend_dir/dist/index.html" ] || die "missing $frontend_dir/dist/index.html: the prebuilt workbench is part of the checkout; restore it (git checkout -- demo/glimmora-viriv/frontend/dist)"
[ -f "$backend_dir/configs/config.example.yaml" ] || die "missing $backend_dir/configs/config.example.yaml"

say "source home ready: $home_dir"
say "start the shell with GLIMMORA_VIRIV_HOME=$home_dir to use it"
