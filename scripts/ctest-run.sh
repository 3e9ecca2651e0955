#!/usr/bin/env bash
# Runs ctest with the given arguments and, when it fails, repeats at the very
# end what each failure said: the assertion blocks of GoogleTest and the first
# lines of sanitizer and fuzzer reports. CI shows only the head and the tail
# of a long run, and a test's output is printed in one piece, so without this
# the reason sits in the unseen middle between pages of log lines.
#
#   scripts/ctest-run.sh <label> <ctest args>...
# The exit status is ctest's.
set -uo pipefail
label="$1"
shift
log=$(mktemp "${TMPDIR:-/tmp}/glimmora-ctest.XXXXXX")
trap 'rm -f "$log"' EXIT

ctest "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "[$label] what the failures said:"
  awk '
    # A GoogleTest assertion runs from "file:line: Failure" to the next line
    # that starts a new record ("[ RUN ]", "[  FAILED  ]", a log line).
    /: Failure$/ { keep = 1; lines = 0 }
    /^(==[0-9]+==ERROR|WARNING: ThreadSanitizer|SUMMARY: |.*runtime error: |INFO: libFuzzer|==[0-9]+== ERROR: libFuzzer)/ {
      keep = 1; lines = 0
    }
    keep && /^\[/ && !/: Failure$/ { keep = 0 }
    keep { print "  " $0; if (++lines >= 25) keep = 0 }
    /^The following tests FAILED:/ { tail = 1 }
    tail { print "  " $0 }
  ' "$log" | head -n 200
fi
exit "$status"
