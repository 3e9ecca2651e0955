#!/usr/bin/env bash
# A set-up failure keeps its exact line on standard error and status 1, and
# with a display it is also shown in a native dialog, titled in the locale's
# language, before the process ends; dismissing the dialog ends the process.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
app="$1"
# shellcheck source=tests/script_test.sh
. "$repo/tests/script_test.sh"
need_tools Xvfb xdotool xprop
work="$(mktemp -d "${GLIMMORA_TEST_ROOT:-/tmp}/setupfail.XXXXXX")"
start_private_display
app_pid=""
trap '[ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null; kill "$GLIMMORA_XVFB_PID" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/empty-home" "$work/run" && chmod 700 "$work/run"

# locale | dialog title
cases=(
  "zh_CN.UTF-8|Glimmora 无法启动"
  "zh_TW.UTF-8|Glimmora 無法啟動"
  "en_US.UTF-8|Glimmora could not start"
  "C.UTF-8|Glimmora could not start"
)
for row in "${cases[@]}"; do
  IFS='|' read -r locale title <<<"$row"
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$locale" GLIMMORA_VIRIV_HOME="$work/empty-home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" "$app" >"$work/out" 2>"$work/err" &
  app_pid=$!
  problem=""
  # The process's visible window titled so (xprop reads the UTF-8 title).
  dialog=""
  for _ in $(seq 1 300); do
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
      if xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$title\""; then dialog="$w"; break 2; fi
    done
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$dialog" ]; then
    problem+=" no dialog titled '$title';"
  else
    kill -0 "$app_pid" 2>/dev/null || problem+=" the process ended before the dialog was dismissed;"
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
      xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF '= "Glimmora"' && problem+=" the launcher window is still shown;"
    done
    sleep 0.3
    xdotool windowfocus --sync "$dialog" key --clearmodifiers Return
  fi
  status=0
  for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    problem+=" still running after the dialog;"
    kill -KILL "$app_pid"
  fi
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" = 1 ] || problem+=" status $status (want 1);"
  grep -qF "Failed to setup app: error encountered during setup hook: 未找到 glimmora-drama 源码目录。已尝试以下位置：" "$work/err" ||
    problem+=" standard error lacks the failure line: $(head -c 300 "$work/err");"
  if [ -n "$problem" ]; then
    echo "FAIL LANG=$locale:$problem" >&2
    failures=$((failures + 1))
  else
    echo "ok   LANG=$locale: dialog '$title', status 1, failure line on standard error"
  fi
done
exit $((failures > 0))
