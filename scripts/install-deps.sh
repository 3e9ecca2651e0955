#!/usr/bin/env bash
# Installs every system package the shell needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 curl
  libgtk-4-dev libwebkitgtk-6.0-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libssl-dev libbrotli-dev
  libsecret-1-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libarchive-dev libsodium-dev openssl minisign
  ffmpeg lsof xdg-utils procps psmisc
  xvfb xauth x11-utils imagemagick libgl1-mesa-dri libegl-mesa0
  dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin
  opencc chromium fonts-noto-cjk fonts-noto-color-emoji
  nodejs
)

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
