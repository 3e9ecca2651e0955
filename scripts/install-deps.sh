#!/usr/bin/env bash
# Installs the system packages the shell needs. Safe to run again: apt-get
# skips what is already there.
#   install-deps.sh         everything: build, run and test (CI)
#   install-deps.sh --run   only what building and running the app needs
set -euo pipefail

# Building and running the shell on the demo home (scripts/run.sh).
run_packages=(
  build-essential cmake ninja-build pkg-config python3 curl
  libgtk-4-dev libwebkitgtk-6.0-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libsecret-1-dev libsqlite3-dev libarchive-dev libsodium-dev openssl
  ffmpeg lsof xdg-utils procps psmisc
  xvfb xauth x11-utils imagemagick libgl1-mesa-dri libegl-mesa0
  dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin
  fonts-noto-cjk fonts-noto-color-emoji
  nodejs
)
# Tests and benchmarks on top (scripts/test.sh): unit test and benchmark
# libraries, clang-19 for the sanitizer, fuzzing and clang-tidy runs, the page
# tests' browser and OpenCC, a window manager for window state tests, strace,
# iproute2 (loopback in the tests' private network namespace),
# and the package tools (CPack's .deb needs dpkg-shlibdeps and file) and
# validators.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev libfuzzer-19-dev clang-tidy-19 clang-format-19
  opencc chromium
  openbox strace xdotool iproute2
  dpkg-dev file desktop-file-utils appstream
  minisign
)

packages=("${run_packages[@]}")
[ "${1:-}" = "--run" ] || packages+=("${test_packages[@]}")

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm ships with some Node builds; only ask apt for it when there is none.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "[deps] all system packages present"
fi
