#!/usr/bin/env bash
# A release binary carries nothing of the machine that built it: neither the
# checkout's path nor the build directory's appears among its strings (debug
# information included). Development builds know their checkout on purpose.
set -euo pipefail
app="$1" source_dir="$2" binary_dir="$3" development="$4"
if [ "$development" = 1 ]; then
  echo "development build: the checkout's path is compiled in on purpose"
  exit 77
fi
status=0
for p in "$source_dir" "$binary_dir" "$(readlink -f "$source_dir")" "$(readlink -f "$binary_dir")"; do
  n=$(strings -a "$app" | grep -cF -- "$p" || true)
  if [ "$n" != 0 ]; then
    echo "FAIL: $app contains '$p' $n times:" >&2
    strings -a "$app" | grep -F -- "$p" | head -5 >&2
    status=1
  fi
done
[ $status = 0 ] && echo "ok: no source or build path in $app"
exit $status
