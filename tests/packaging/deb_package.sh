#!/usr/bin/env bash
# The .deb: CPack builds it from this build tree; it installs under /usr with
# dependencies taken from the Debian packages the program links; installed
# into a clean root with `dpkg --root`, and run from a chroot of that root
# that holds only the package's files and the shared libraries it loads,
# `glimmora --version` answers with the version.
set -euo pipefail
build="$1"
version="$2"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file chroot; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
if [ "$(id -u)" != 0 ]; then
  echo "chroot needs root; skipped"
  exit 77
fi

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/deb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb="$(ls "$work"/out/glimmora_*.deb)"
echo "package: $(basename "$deb")"

failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), want $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libgtk-4-1 libwebkitgtk-6.0-4 libsecret-1-0 libcurl4 lsof xdg-utils; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done
# Every file under /usr.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
if grep -v '^\./$' "$work/contents" | grep -v '^\./usr/'; then fail "files outside /usr"; fi
grep -qx '\./usr/bin/glimmora' "$work/contents" || fail "no /usr/bin/glimmora"

# A clean root: an empty dpkg database, the package installed into it.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/tmp"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# Dependencies are what the host provides below; the root itself has none.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; exit 1; }
dpkg --root="$root" -s glimmora | grep -q '^Status: install ok installed' || fail "dpkg does not list glimmora as installed"

# Only the libraries the program loads (as the dynamic loader resolves them),
# copied into the root, then the program run inside it.
ldd "$root/usr/bin/glimmora" | awk '/=> \//{print $3} /^\t\/.*ld-linux/{print $1}' | sort -u >"$work/libs"
while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done <"$work/libs"
for d in lib lib64 bin; do  # Debian's merged-/usr links
  [ -e "$root/$d" ] || { [ -d "$root/usr/$d" ] && ln -s "usr/$d" "$root/$d"; } || true
done
chroot_tool="$(command -v chroot)"
out="$(env -i PATH=/usr/bin:/bin "$chroot_tool" "$root" /usr/bin/glimmora --version 2>&1)" || fail "glimmora --version in the chroot failed: $out"
[ "$out" = "Glimmora $version" ] || fail "glimmora --version in the chroot said '$out'"
echo "chroot ($(wc -l <"$work/libs") libraries): $out"

exit $((failures > 0))
