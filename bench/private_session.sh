# Sourced by the start-up benchmarks: a private Xvfb when there is no display,
# and one private session bus, so neither program measured pays for a missing
# one. Needs $work (a scratch folder) and appends what it starts to
# pids_to_stop, which the caller's exit trap ends.
if [ -z "${DISPLAY:-}" ]; then
  exec 9<> <(:)
  Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids_to_stop+=($!)
  read -r -t 30 n <&9
  export DISPLAY=":$n"
fi
bus_out="$work/bus"
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$bus_out" 2>/dev/null &
pids_to_stop+=($!)
for _ in $(seq 1 100); do [ -s "$bus_out" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$bus_out")"
