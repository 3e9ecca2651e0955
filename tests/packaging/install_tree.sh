#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives the relocatable tree: the
# program, its resources, desktop entry, metainfo, icons 16-512 and scalable,
# licence and man page. The desktop files pass their validators, the desktop
# entry agrees with the application id, and the tree still runs after moving.
set -euo pipefail
build="$1"
version="$2"
id=com.brevaro.pelagodrama

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
check() {  # description, command...
  local what="$1"; shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "ok   $what"
  else
    echo "FAIL $what" >&2
    sed 's/^/     /' "$work/check.log" >&2
    failures=$((failures + 1))
  fi
}
has_file() { [ -f "$prefix/$1" ]; }
png_size() { [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1")" = "$2" ]; }

check "program bin/glimmora is executable" test -x "$prefix/bin/glimmora"
check "resources under share/glimmora" has_file share/glimmora/LICENSE
check "desktop entry share/applications/$id.desktop" has_file "share/applications/$id.desktop"
check "metainfo share/metainfo/$id.metainfo.xml" has_file "share/metainfo/$id.metainfo.xml"
check "licence share/doc/glimmora/copyright" has_file share/doc/glimmora/copyright
check "man page share/man/man1/glimmora.1.gz" gzip -t "$prefix/share/man/man1/glimmora.1.gz"
check "man page names the version" bash -c "gzip -dc '$prefix/share/man/man1/glimmora.1.gz' | grep -qF 'Glimmora $version'"
for s in 16 24 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${s}x${s}/apps/$id.png"
  check "icon ${s}x${s}" png_size "$icon" "${s}x${s}"
done
check "scalable icon" bash -c "grep -q '<svg' '$prefix/share/icons/hicolor/scalable/apps/$id.svg'"

desktop="$prefix/share/applications/$id.desktop"
check "desktop-file-validate" desktop-file-validate "$desktop"
check "appstreamcli validate --no-net" appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml"
check "desktop entry: Icon is the application id" grep -qx "Icon=$id" "$desktop"
check "desktop entry: StartupWMClass is the application id" grep -qx "StartupWMClass=$id" "$desktop"
check "desktop entry: Exec runs glimmora" grep -qx "Exec=glimmora" "$desktop"
check "metainfo: launchable is the desktop entry" grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$prefix/share/metainfo/$id.metainfo.xml"
check "metainfo: release $version" grep -qF "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml"

# Relocatable: the tree works wherever it is moved.
mv "$prefix" "$work/moved"
prefix="$work/moved"
check "moved tree: glimmora --version" bash -c "env -u DISPLAY -u WAYLAND_DISPLAY '$prefix/bin/glimmora' --version | grep -qx 'Glimmora $version'"
check "no absolute install prefix baked into the program" bash -c "! strings -a '$prefix/bin/glimmora' | grep -qF '$work/prefix'"

exit $((failures > 0))
