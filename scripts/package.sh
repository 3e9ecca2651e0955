#!/usr/bin/env bash
# Builds the release packages into out/packages: the .deb (installs under
# /usr) and the .tar.gz of the relocatable tree (bin/glimmora at its root; the
# unit the updater installs). A release configuration without tests or
# benchmarks, in its own build directory.
#   GLIMMORA_VERSION=x.y.z  package another version (default: the project's)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${GLIMMORA_PACKAGE_BUILD_DIR:-$root/build-release}"
out="$root/out/packages"

version_arg=()
[ -n "${GLIMMORA_VERSION:-}" ] && version_arg=(-DGLIMMORA_VERSION="$GLIMMORA_VERSION")
GLIMMORA_BUILD_DIR="$build" bash "$root/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=Release -DGLIMMORA_TESTS=OFF -DGLIMMORA_BENCH=OFF -DGLIMMORA_DEVELOPMENT=OFF "${version_arg[@]}"
mkdir -p "$out"
(cd "$build" && cpack -G "DEB;TGZ" -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
for f in "$out"/*.deb "$out"/*.tar.gz; do
  [ -f "$f" ] && echo "[package] $f ($(du -h "$f" | cut -f1))"
done
