#!/usr/bin/env bash
# Runs Prepwiz without a display as the installation does: a batch-file password, a host name
# and a missing file (whose message goes to standard error); each run ends by itself.
#   edit_headless.sh <Prepwiz>
set -uo pipefail
prog="$1"
work="$(mktemp -d /tmp/prepwiz_edit_XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset DISPLAY

printf 'mysql -u root < dbinst.sql\r\n' >"$work/dbinst.bat"
timeout 20 "$prog" "$work/dbinst.bat" 'pa%ss"&x' 2>"$work/err.log" || fail "exit code $?"
expected='mysql -u root  --password="pa%%ss\"^&x^" < dbinst.sql'
[ "$(tr -d '\r' <"$work/dbinst.bat")" = "$expected" ] || { cat "$work/dbinst.bat" >&2; fail "batch edit"; }

printf 'ServerName localhost:80 localhost\n' >"$work/httpd-vhosts.conf"
timeout 20 "$prog" "$work/httpd-vhosts.conf" monitor.example || fail "exit code $?"
[ "$(od -An -c "$work/httpd-vhosts.conf")" = "$(printf 'ServerName monitor.example:80 localhost\n' | od -An -c)" ] || fail "host edit"

# The host edit on a shell script keeps its LF line ends: the script still runs.
printf '#!/bin/sh\necho "host localhost"\n' >"$work/start.sh"
chmod 755 "$work/start.sh"
timeout 20 "$prog" "$work/start.sh" monitor.example || fail "exit code $?"
[ "$("$work/start.sh")" = "host monitor.example" ] || { od -c "$work/start.sh" >&2; fail "script broken"; }

# A missing file: the message, and an exit code that tells the installation.
timeout 20 "$prog" "$work/missing.bat" pw 2>"$work/err.log" && fail "exit code 0 for a missing file"
grep -q "File $work/missing.bat not exists." "$work/err.log" || { cat "$work/err.log" >&2; fail "no message"; }
[ -e "$work/missing.bat" ] && fail "a missing file was created"
echo "ok"
