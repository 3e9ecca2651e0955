# Sourced first by the benchmark scripts: $work, a scratch folder removed at
# exit, and pids_to_stop, whose processes are ended at exit.
#   . bench/scratch.sh NAME        (the folder is /tmp/glimmora-NAME.XXXXXX)
work="$(mktemp -d "/tmp/glimmora-$1.XXXXXX")"
pids_to_stop=()
cleanup() {
  local p
  for p in "${pids_to_stop[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
