#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb display, which ends with the command.
#   with_xvfb.sh <command> [arguments...]
set -uo pipefail
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"
work="$(mktemp -d /tmp/ui_xvfb_XXXXXX)"
xpid=""
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
start_xvfb "$work" 800x600x24
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@"
