#!/usr/bin/env bash
# Runs a command against a throw-away Secret Service, for tests and CI:
# a private session bus that starts no service by itself (so no unlock
# prompter window and no second keyring can appear), with gnome-keyring-daemon
# keeping its login keyring in a temporary directory, unlocked with a
# throw-away password. The user's own bus and keyring are never touched.
#
#   scripts/with-keyring.sh [--prompter | --unprepared] command [args...]
#
# --prompter: the bus can also start the system's unlock prompter, as a
# desktop session does; with a display, a call that needs an unlock (after the
# test locks the keyring) then waits for a prompt that no one answers.
# --unprepared: the same, and no keyring is made: the bus starts
# gnome-keyring-daemon on first use, which prompts for a new keyring.
#
# The command sees DBUS_SESSION_BUS_ADDRESS of that bus and
# GLIMMORA_TEST_KEYRING naming the temporary directory; everything else in its
# environment is left as it was. The exit status is the command's.
set -euo pipefail

if [ "${1:-}" = "--inside-bus" ]; then
  shift
  dir=$GLIMMORA_TEST_KEYRING
  mkdir -p "$dir/home" "$dir/data" "$dir/run"
  chmod 700 "$dir/run"
  # Unprepared: the bus starts the daemon itself, which ends with the bus.
  if [ -d "$dir/services" ]; then exec "$@"; fi
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # Only the daemon gets the temporary home: its keyring files land there.
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets <<<"$password" >"$dir/daemon.log" 2>&1 &
  daemon=$!
  unset password
  if ! gdbus wait --session --timeout 15 org.freedesktop.secrets; then
    echo "with-keyring: gnome-keyring-daemon did not appear on the session bus" >&2
    cat "$dir/daemon.log" >&2 || true
    kill "$daemon" 2>/dev/null || true
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit "$status"
fi

unprepared=
prompter=
case "${1:-}" in
  --unprepared) unprepared=1; prompter=1; shift ;;
  --prompter) prompter=1; shift ;;
esac
if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$tool" >/dev/null || { echo "with-keyring: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/glimmora-keyring.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir</listen>${unprepared:+
  <servicedir>$dir/services</servicedir>}${prompter:+
  <standard_session_servicedirs/>}
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
if [ -n "$unprepared" ]; then
  mkdir -p "$dir/services"
  cat >"$dir/services/org.freedesktop.secrets.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=/usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run $(command -v gnome-keyring-daemon) --foreground --components=secrets --control-directory=$dir/run
SERVICE
fi
status=0
GLIMMORA_TEST_KEYRING=$dir dbus-run-session --config-file="$dir/bus.conf" -- "$BASH" "$0" --inside-bus "$@" || status=$?
exit "$status"
