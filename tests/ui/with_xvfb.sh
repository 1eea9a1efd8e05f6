#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb display, which ends with the command.
#   with_xvfb.sh <command> [arguments...]
set -uo pipefail
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"
xvfb_work /tmp/ui_xvfb_XXXXXX
start_xvfb "$work" 800x600x24
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@"
