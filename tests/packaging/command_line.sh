#!/usr/bin/env bash
# The command line, case by case: --help and --version print and exit 0 with
# no display, no session bus and an empty home, and (seen through strace)
# start no process, open no socket and create or write no file; anything else
# is refused with a message and status 2, equally without side effects.
set -euo pipefail
app="$1"
version="$2"
command -v strace >/dev/null || { echo "strace is missing: run scripts/install-deps.sh" >&2; exit 1; }

work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/cli.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
failures=0

# args | status | stdout must contain | stderr must contain ("" = must be empty)
cases=(
  "--version|0|Glimmora $version|"
  "-V|0|Glimmora $version|"
  "--help|0|Usage: glimmora [--help|"
  "-h|0|--version  print the version and exit|"
  "--help --version|0|Usage: glimmora|"
  "--frobnicate|2||glimmora: unknown option '--frobnicate'"
  "--version --frobnicate|2||Try 'glimmora --help' for more information."
  "somefile.txt|2||glimmora: unexpected argument 'somefile.txt'"
  "--gapplication-service|2||glimmora: unknown option '--gapplication-service'"
)

for row in "${cases[@]}"; do
  IFS='|' read -r args want_status want_out want_err <<<"$row"
  read -r -a argv <<<"$args"
  set +e
  env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    strace -f -qq -o "$work/trace" -e trace=execve,fork,vfork,clone,clone3,socket,connect,openat,creat,mkdir,unlink,rename \
    "$app" "${argv[@]}" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  problem=""
  [ "$status" = "$want_status" ] || problem+=" status $status (want $want_status);"
  if [ -n "$want_out" ]; then
    grep -qF -- "$want_out" "$work/out" || problem+=" stdout lacks '$want_out';"
  else
    [ ! -s "$work/out" ] || problem+=" stdout not empty;"
  fi
  if [ -n "$want_err" ]; then
    grep -qF -- "$want_err" "$work/err" || problem+=" stderr lacks '$want_err';"
  else
    [ ! -s "$work/err" ] || problem+=" stderr not empty: $(head -c 300 "$work/err");"
  fi
  # Exactly the one exec of the program itself; no other process (threads
  # that libraries start as they load are no process), no socket.
  execs=$(grep -c 'execve(' "$work/trace" || true)
  [ "$execs" = 1 ] || problem+=" $execs execs;"
  spawned="$(grep -E '^[0-9]+ +(fork|vfork|clone|clone3|socket|connect)\(' "$work/trace" | grep -v CLONE_THREAD || true)"
  [ -z "$spawned" ] || problem+=" started a process or opened a socket: $(head -3 <<<"$spawned");"
  # Files are only read (the loader's libraries, locale data).
  written="$(grep -E '^[0-9]+ +(openat|creat|mkdir|unlink|rename)\(' "$work/trace" |
             grep -E 'O_WRONLY|O_RDWR|O_CREAT|creat\(|mkdir\(|unlink\(|rename\(' || true)"
  [ -z "$written" ] || problem+=" wrote a file: $(head -3 <<<"$written");"
  [ -z "$(find "$work/home" "$work/run" -mindepth 1)" ] || problem+=" left files in the home or runtime directory;"
  if [ -n "$problem" ]; then
    echo "FAIL glimmora $args:$problem" >&2
    failures=$((failures + 1))
  else
    echo "ok   glimmora $args -> $status"
  fi
done
exit $((failures > 0))
