#!/usr/bin/env bash
# Runs Swaptext as the installation does, with exactly four arguments and no display, and
# checks the files it rewrote; then checks that three arguments are refused with the usage.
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
# Each file keeps its own line ends.
[ "$(od -An -c "$work/data/a.conf")" = "$(printf 'user=ad min\npass=x\n' | od -An -c)" ] || fail "a.conf: $(od -c "$work/data/a.conf")"
[ "$(cat "$work/data/sub/b.CONF")" = 'ad min ad min' ] || fail "b.CONF"
[ "$(cat "$work/data/.svn/c.conf")" = root ] || fail ".svn entered"
[ "$(cat "$work/data/d.txt")" = root ] || fail "mask ignored"

# Under the C locale the arguments are still taken as they come (UTF-8 bytes).
printf 'Text\r\n' >"$work/data/u.conf"
LC_ALL=C timeout 20 "$prog" 'u.conf' "$work/data" Text "$(printf 'T\xc3\xabxt')" || fail "exit code $? (C locale)"
[ "$(od -An -c "$work/data/u.conf")" = "$(printf 'T\xc3\xabxt\r\n' | od -An -c)" ] || fail "u.conf: $(od -c "$work/data/u.conf")"

# A file that cannot be read makes the exit code non-zero; the others are still done.
printf 'root\n' >"$work/data/f.conf"
printf 'root\n' >"$work/data/g.conf"
chmod 000 "$work/data/f.conf"
if [ "$(id -u)" != 0 ]; then
  timeout 20 "$prog" '*.conf' "$work/data" root admin && fail "exit code 0 with an unreadable file"
  [ "$(cat "$work/data/g.conf")" = admin ] || fail "g.conf not done after a failure"
fi
chmod 644 "$work/data/f.conf"

# Three arguments: neither a batch run nor the form; the usage, exit code 2, nothing changed.
printf 'root' >"$work/data/e.conf"
timeout 10 "$prog" '*.conf' "$work/data" root 2>"$work/err.log"
rc=$?
[ "$rc" = 2 ] || fail "exit code $rc for three arguments"
grep -q "^usage: Swaptext" "$work/err.log" || fail "no usage: $(cat "$work/err.log")"
[ "$(cat "$work/data/e.conf")" = root ] || fail "three arguments changed a file"
echo ok
