#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb display, which ends with the command.
#   with_xvfb.sh <command> [arguments...]
set -uo pipefail
work="$(mktemp -d /tmp/ui_xvfb_XXXXXX)"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -br 3>"$work/display" 2>"$work/xvfb.log" &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@"
