#!/usr/bin/env bash
# Dismisses the set-up failure dialog of process $1 as a user would (Return
# on its button), once it shows; gives up when the process ends first.
pid="$1"
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || exit 0
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    if xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qE '= "Glimmora (could not start|无法启动|無法啟動)"'; then
      sleep 0.3
      xdotool windowfocus --sync "$w" key --clearmodifiers Return
      exit 0
    fi
  done
  sleep 0.1
done
