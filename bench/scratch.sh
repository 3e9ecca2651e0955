# Sourced first by the benchmark scripts: $work, a scratch folder removed at
# exit, pids_to_stop, whose processes are ended at exit, and in_home, which
# starts a program as on its first launch.
#   . bench/scratch.sh NAME        (the folder is /tmp/glimmora-NAME.XXXXXX)
# shellcheck shell=bash
work="$(mktemp -d "/tmp/glimmora-$1.XXXXXX")"
pids_to_stop=()
cleanup() {
  local p
  for p in "${pids_to_stop[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Runs the command with HOME and the XDG folders inside `home` (the runtime
# folder must exist, mode 700). Only in the background ("in_home ... &"): the
# exec keeps $! the program's pid.
in_home() {  # home command...
  local home="$1"
  shift
  exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" "$@"
}
