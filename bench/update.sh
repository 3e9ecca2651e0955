#!/usr/bin/env bash
# Updater figures on a 100 MB package (SIZE_MB to change), RUNS alternating
# runs each (default 5), medians printed:
#  - signature verification (prehashed minisign signature) by the app's code
#    against `minisign -V`;
#  - download over loopback HTTPS from one server (tests/update/https_server.py,
#    throw-away CA) by the app's code against `curl -o`.
#
#   bash bench/update.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${RUNS:-5}"
size_mb="${SIZE_MB:-100}"
for bin in "$build/bench/update_bench" "$build/glimmora-release"; do
  [ -x "$bin" ] || { echo "no $bin: cmake --build $build --target update_bench glimmora-release" >&2; exit 1; }
done

work="$(mktemp -d /tmp/glimmora-update-bench.XXXXXX)"
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ms_of() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f\n", (b - a) / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

mkdir -p "$work/www"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/www/package.tar.gz"
"$build/glimmora-release" keygen --secret-key "$work/k.key" --public-key "$work/k.pub" >/dev/null
"$build/glimmora-release" sign --secret-key "$work/k.key" --public-key "$work/k.pub" "$work/www/package.tar.gz" >/dev/null
sig="$work/www/package.tar.gz.minisig"
cat "$work/www/package.tar.gz" >/dev/null  # in the page cache for both

: >"$work/ours"; : >"$work/theirs"
for _ in $(seq "$runs"); do
  "$build/bench/update_bench" verify "$work/k.pub" "$sig" "$work/www/package.tar.gz" >>"$work/ours"
  ms_of minisign -V -q -p "$work/k.pub" -x "$sig" -m "$work/www/package.tar.gz" >>"$work/theirs"
done
v_ours=$(median <"$work/ours"); v_theirs=$(median <"$work/theirs")
echo "verify ${size_mb} MB: app ${v_ours} ms, minisign -V ${v_theirs} ms, ratio $(ratio "$v_ours" "$v_theirs")"

# Loopback HTTPS server with a throw-away CA.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=bench-ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null
coproc SERVER { exec python3 "$root/tests/update/https_server.py" "$work/www" "$work/server.pem" "$work/server.key"; }
server=$SERVER_PID
read -r port <&"${SERVER[0]}"
url="https://127.0.0.1:$port/package.tar.gz"

: >"$work/ours"; : >"$work/theirs"
for _ in $(seq "$runs"); do
  "$build/bench/update_bench" download "$url" "$work/ca.pem" "$work/ours.bin" >>"$work/ours"
  ms_of curl -sS --cacert "$work/ca.pem" -o "$work/curl.bin" "$url" >>"$work/theirs"
done
cmp -s "$work/ours.bin" "$work/www/package.tar.gz" || { echo "downloaded file differs" >&2; exit 1; }
d_ours=$(median <"$work/ours"); d_theirs=$(median <"$work/theirs")
echo "download ${size_mb} MB: app ${d_ours} ms, curl -o ${d_theirs} ms, ratio $(ratio "$d_ours" "$d_theirs")"
