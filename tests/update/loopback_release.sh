# shellcheck shell=bash
# Sourced by the relaunch test and the gate benchmark: a release of the shell
# served over loopback HTTPS to the test builds of release_variant.cpp.
#   loopback_release_keys WORK VARIANT_DIR   fresh minisign pair and CA; the
#       public key (base64) and CA go where the test builds read them
#   loopback_release_offer WORK PORT VERSION PROGRAM   a tree with PROGRAM
#       as bin/glimmora, packed, signed and offered in updates/latest.json
#   loopback_release_serve WORK PORT         the HTTPS server ($release_server_pid)
#   loopback_release_home DIR                a source home whose backend is
#       fake_backend.py (it logs to $GLIMMORA_FAKE_BACKEND_LOG)
#   loopback_release_install DIR PROGRAM     an install tree of PROGRAM
#   loopback_release_start WORK HOME PROGRAM [VAR=VALUE...]   the shell in the
#       background on its own folders
#       ($release_app_pid; output in WORK/app.log, backend requests in
#       WORK/backend.log)
# Needs $release_tool (glimmora-release) and $repo (the checkout).
release_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

loopback_release_keys() {
  local work="$1" variant_dir="$2" keys="$1/keys"
  mkdir -p "$variant_dir" "$keys"
  "${release_tool:?}" keygen --secret-key "$keys/update.key" --public-key "$keys/update.pub" >/dev/null
  base64 -w0 "$keys/update.pub" >"$variant_dir/update.pub.b64"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Glimmora test CA" \
    -keyout "$keys/ca.key" -out "$variant_dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -keyout "$keys/server.key" -out "$keys/server.csr" 2>/dev/null
  echo "subjectAltName=IP:127.0.0.1" >"$keys/server.ext"
  openssl x509 -req -in "$keys/server.csr" -CA "$variant_dir/ca.pem" -CAkey "$keys/ca.key" \
    -CAcreateserial -days 2 -extfile "$keys/server.ext" -out "$keys/server.pem" 2>/dev/null
}

loopback_release_install() {  # dir program
  mkdir -p "$1/bin" "$1/share/glimmora"
  cp "$2" "$1/bin/glimmora"
  cp "${repo:?}/packaging/LICENSE" "$1/share/glimmora/LICENSE"
}

loopback_release_offer() {  # work port version program
  local work="$1" port="$2" version="$3" tree="$1/offer-$3" package="$1/www/packages/glimmora-$3.tar.gz"
  mkdir -p "$work/www/updates" "$work/www/packages"
  loopback_release_install "$tree" "$4"
  strip --strip-debug "$tree/bin/glimmora"
  tar -czf "$package" -C "$tree" .
  "${release_tool:?}" sign --secret-key "$work/keys/update.key" --public-key "$work/keys/update.pub" "$package" >/dev/null
  "${release_tool:?}" manifest --version "$version" --notes "Test release" \
    --url "https://127.0.0.1:$port/packages/glimmora-$version.tar.gz" \
    --signature-file "$package.minisig" --output "$work/www/updates/latest.json"
  "${release_tool:?}" verify --manifest "$work/www/updates/latest.json" --package "$package" \
    --public-key "$work/keys/update.pub" >/dev/null
}

loopback_release_serve() {  # work port
  python3 "$release_here/https_server.py" "$1/www" "$1/keys/server.pem" "$1/keys/server.key" "$2" >"$1/server.out" &
  # shellcheck disable=SC2034
  release_server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$1/server.out" ] && return 0
    sleep 0.1
  done
  echo "the update server did not start" >&2
  return 1
}

# shellcheck source=tests/desktop/fake_home.sh
. "$release_here/../desktop/fake_home.sh"

loopback_release_home() {  # dir
  local home="$1"
  # The desktop tests' home, with a backend that answers instead of sleeping.
  make_fake_home "$home"
  printf '#!/bin/sh\nexec python3 %q\n' "$release_here/fake_backend.py" >"$home/backend/.runtime/node"
}

loopback_release_start() {  # work home program [VAR=VALUE...]
  local work="$1" home="$2" program="$3"
  shift 3
  mkdir -p "$work/run" && chmod 700 "$work/run"
  : >"$work/backend.log"
  env HOME="$work" GLIMMORA_VIRIV_HOME="$home" GLIMMORA_FAKE_BACKEND_LOG="$work/backend.log" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 "$@" "$program" >"$work/app.log" 2>&1 </dev/null &
  # shellcheck disable=SC2034
  release_app_pid=$!
}
