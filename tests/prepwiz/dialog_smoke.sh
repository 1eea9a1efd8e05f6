#!/usr/bin/env bash
# Runs "Prepwiz pelrix.ini" on a private Xvfb display: the program records the MySQL data
# folder of the my.cnf in its current folder, opens the settings dialog as a real window (a
# screenshot is taken until it shows), and on SIGTERM ends without writing the dialog's values.
#   dialog_smoke.sh <Prepwiz>
# SHOT_DIR (optional) keeps the screenshot as prepwiz_dialog.png.
set -uo pipefail
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"
prog="$1"
xvfb_work /tmp/prepwiz_xvfb_XXXXXX
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/inst"
printf '[Database]\r\nUser=pelrix\r\nBackupTime=3:5\r\n[Monitoring]\r\nSnmpTimeout=2500\r\n[web]\r\ntimezone=GMT+5\r\n' \
  >"$work/inst/pelrix.ini"
printf '[client]\nport=3306\n[mysqld]\ndatadir="/opt/lampp/var/mysql"\n' >"$work/inst/my.cnf"

start_xvfb "$work" 640x480x24
colours() { screen_colours "$work"; }
blank="$(colours)"
[ "$blank" = "1" ] || fail "the empty screen has $blank colours"

# Leak checking is for our code; the X and font libraries keep caches until exit.
(cd "$work/inst" && ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" exec "$prog" "$work/inst/pelrix.ini") \
  >"$work/out.log" 2>&1 &
ppid=$!
shown=0
for _ in $(seq 60); do
  sleep 0.25
  kill -0 "$ppid" 2>/dev/null || { cat "$work/out.log" >&2; fail "the program ended early"; }
  n="$(colours)"
  if [ "$n" -gt 20 ]; then shown=1; break; fi
done
[ "$shown" = 1 ] || fail "the screen stayed blank ($n colours)"
# Let the dialog finish drawing, then keep the final picture.
sleep 0.5
n="$(colours)"
echo "screen shows $n colours"
[ -n "${SHOT_DIR:-}" ] && cp "$work/screen.png" "$SHOT_DIR/prepwiz_dialog.png"

grep -q '^DirDatabase=/opt/lampp/var/mysql/pelrix' "$work/inst/pelrix.ini" ||
  { cat "$work/inst/pelrix.ini" >&2; fail "DirDatabase was not recorded"; }

kill -TERM "$ppid"
for _ in $(seq 50); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$ppid" 2>/dev/null && fail "the program did not end on SIGTERM"
wait "$ppid"; rc=$?
ppid=""
[ "$rc" = 0 ] || { cat "$work/out.log" >&2; fail "exit code $rc after SIGTERM"; }
# Closed without "Continue": nothing but DirDatabase was written.
grep -q '^BackupTime=3:5' "$work/inst/pelrix.ini" || fail "the dialog's values were written"
grep -q 'WriteDemoData' "$work/inst/pelrix.ini" && fail "the dialog's values were written"
echo "ok"
