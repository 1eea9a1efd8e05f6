#!/usr/bin/env bash
# Runs Swaptext as the installation does, with exactly four arguments and no display, and
# checks the files it rewrote; then checks that three arguments do not start a run.
#   swaptext_batch.sh <Swaptext program>
set -uo pipefail
prog="$1"
work="$(mktemp -d /tmp/swaptext_batch_XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset DISPLAY
mkdir -p "$work/data/sub" "$work/data/.svn"
printf 'user=ROOT\npass=x\n' >"$work/data/a.conf"
printf 'root root' >"$work/data/sub/b.CONF"
printf 'root' >"$work/data/.svn/c.conf"
printf 'root' >"$work/data/d.txt"

timeout 20 "$prog" '*.conf' "$work/data" root 'ad&&&min' || fail "exit code $?"
[ "$(cat "$work/data/a.conf")" = "$(printf 'user=ad min\r\npass=x\r')" ] || fail "a.conf: $(od -c "$work/data/a.conf")"
[ "$(cat "$work/data/sub/b.CONF")" = "$(printf 'ad min ad min\r')" ] || fail "b.CONF"
[ "$(cat "$work/data/.svn/c.conf")" = root ] || fail ".svn entered"
[ "$(cat "$work/data/d.txt")" = root ] || fail "mask ignored"

# Three arguments: the form waits for "Start"; SIGTERM closes it and nothing changed.
printf 'root' >"$work/data/e.conf"
"$prog" '*.conf' "$work/data" root &
pid=$!
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "three arguments ended the program"
kill -TERM "$pid"
wait "$pid" || fail "exit code $? after SIGTERM"
[ "$(cat "$work/data/e.conf")" = root ] || fail "three arguments changed a file"
echo ok
