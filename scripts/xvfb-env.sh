# Sourced by the run and test scripts: when there is no display, starts a
# private Xvfb server on a free display number and exports DISPLAY. The server
# is stopped when the sourcing shell exits.
glimmora_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
      GLIMMORA_XVFB_PID=$!
      export DISPLAY=":$n"
      local i
      for i in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
      done
      trap 'kill "$GLIMMORA_XVFB_PID" 2>/dev/null || true' EXIT
      echo "[xvfb] started on $DISPLAY"
      return 0
    fi
  done
  echo "[xvfb] no free display number" >&2
  return 1
}
