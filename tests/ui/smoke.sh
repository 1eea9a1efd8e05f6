#!/usr/bin/env bash
# Opens a program's real window on a private Xvfb display, takes screenshots until the window
# shows, checks that the screen is no longer blank, then closes the program with SIGTERM and
# checks that it ends cleanly.
#   smoke.sh <program> [arguments...]
# SHOT_DIR (optional) keeps the screenshot.
set -uo pipefail
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"
prog="$1"; shift
xvfb_work /tmp/ui_smoke_XXXXXX
fail() { echo "FAIL: $*" >&2; exit 1; }

# A private display: Xvfb picks a free number and reports it.
start_xvfb "$work" 640x480x24
colours() { screen_colours "$work"; }
blank="$(colours)"
[ "$blank" = "1" ] || fail "the empty screen has $blank colours"

# Leak checking is for our code; the X and font libraries keep caches until exit.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$prog" "$@" >"$work/out.log" 2>&1 &
ppid=$!
shown=0
for _ in $(seq 60); do
  sleep 0.25
  kill -0 "$ppid" 2>/dev/null || { cat "$work/out.log" >&2; fail "the program ended early"; }
  n="$(colours)"
  if [ "$n" -gt 20 ]; then shown=1; break; fi
done
[ "$shown" = 1 ] || fail "the screen stayed blank ($n colours)"
echo "screen shows $n colours"
[ -n "${SHOT_DIR:-}" ] && cp "$work/screen.png" "$SHOT_DIR/$(basename "$prog").png"

kill -TERM "$ppid"
for _ in $(seq 50); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$ppid" 2>/dev/null && fail "the program did not end on SIGTERM"
wait "$ppid"; rc=$?
ppid=""
[ "$rc" = 0 ] || { cat "$work/out.log" >&2; fail "exit code $rc after SIGTERM"; }
echo "ok"
