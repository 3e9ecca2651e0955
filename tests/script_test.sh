# Sourced by the tests written as shell scripts: the tool check, a display of
# the test's own, and the checks that count failures in $failures. Needs
# $repo, the checkout.
# shellcheck shell=bash
: "${repo:?set by the sourcing test}"

# Ends the test when one of the tools is missing.
need_tools() {  # tool...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
  done
}

# A private Xvfb for this test alone, even when a display is set: exports
# DISPLAY; GLIMMORA_XVFB_PID is the server, for the test's own clean-up.
start_private_display() {
  unset DISPLAY
  # shellcheck source=scripts/xvfb-env.sh
  . "$repo/scripts/xvfb-env.sh"
  glimmora_start_xvfb >/dev/null
}

failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
expect() {  # description, condition...
  local what="$1"; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
