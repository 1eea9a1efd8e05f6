#!/usr/bin/env bash
# The README's database steps, followed literally, against a second private MariaDB server
# started with the stock settings of Debian's server (no option of ours: its default
# lower_case_table_names=0, where names of databases are case-sensitive). The engine is then
# started on the README's pelrix.ini and must connect, read its tables and run the statements
# its rights are for. A second case shows why the name must be written as [Database] Name has
# it: a grant on `pelrix.*` leaves the engine's user without rights on PELRIX.
#   readme_database.sh <repository top> <KVarlon>
set -uo pipefail
top="$1"
engine="$2"
work="$(mktemp -d /tmp/readme_database_XXXXXX)"
data="$work/data"
sock="$work/data/mysqld.sock"
fail() { echo "FAIL: $*" >&2; [ -f "$work/engine/PELRIX.log" ] && tail -n 20 "$work/engine/PELRIX.log" >&2; exit 1; }
cleanup() {
  if [ -n "${enginepid:-}" ]; then kill -9 "$enginepid" 2>/dev/null; wait "$enginepid" 2>/dev/null; fi
  mariadb-admin --no-defaults --socket="$sock" -uroot shutdown >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY

# mariadb as root over the server's socket, as "mariadb" is for root on a stock Debian server.
mariadb() { command mariadb --no-defaults --socket="$sock" -uroot "$@"; }

# The lines of the README's block between "<!-- install: NAME -->" and "<!-- /install -->",
# without their indent.
readme_block() {
  awk -v name="$1" '
    $0 == "<!-- install: " name " -->" { on = 1; next }
    $0 == "<!-- /install -->" { on = 0 }
    on { sub(/^    /, ""); print }' "$top/README.md"
}

start_stock_server() {
  rm -rf "$data"
  mkdir -p "$data"
  # Its own temporary folder: the bootstrap's temporary tables would clash in a shared /tmp
  # with another server being made at the same time.
  mkdir -p "$work/tmp"
  mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$data" \
    --auth-root-authentication-method=socket --skip-test-db --tmpdir="$work/tmp" \
    >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "mariadb-install-db"; }
  mariadbd --no-defaults --user="$(id -un)" --datadir="$data" --socket="$sock" \
    --skip-networking --pid-file="$data/mysqld.pid" --log-error="$data/error.log" \
    >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  [ "$(mariadb -N -e 'SELECT @@lower_case_table_names')" = 0 ] || fail "not the stock setting"
}

# run_engine: the engine on the README's pelrix.ini (plus a start delay of 1 s) until it has
# read its tables or failed to connect; its log lines in $work/engine/PELRIX.log.
run_engine() {
  rm -rf "$work/engine"
  mkdir -p "$work/engine"
  cp "$engine" "$work/engine/KVarlon"
  { readme_block pelrix.ini; printf '[Monitoring]\nStartDelay=1000\n'; } >"$work/engine/pelrix.ini"
  MYSQL_UNIX_PORT="$sock" KV_TRAP_PORT=0 "$work/engine/KVarlon" >"$work/engine/out.log" 2>&1 &
  enginepid=$!
  for _ in $(seq 1 300); do
    grep -aq "Scaning start\|DB connect ERROR" "$work/engine/PELRIX.log" 2>/dev/null && break
    sleep 0.1
  done
  printf 'set shutdown 1' | nc -q1 127.0.0.1 65031 >/dev/null 2>&1
  for _ in $(seq 1 100); do kill -0 "$enginepid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$enginepid" 2>/dev/null
  wait "$enginepid" 2>/dev/null
  enginepid=""
}

# --- the README's steps as written ---------------------------------------------------------
start_stock_server
steps="$(readme_block database)"
[ -n "$steps" ] || fail "no database steps in the README"
[ -n "$(readme_block pelrix.ini)" ] || fail "no pelrix.ini in the README"
cd "$top" || exit 1
while IFS= read -r line; do
  eval "$line" || fail "README step failed: $line"
done <<<"$steps"
run_engine
log="$work/engine/PELRIX.log"
grep -aq "DB connect OK" "$log" || fail "the engine did not connect"
grep -aq "DB connect ERROR" "$log" && fail "a connect failed"
grep -aq "Database DEVICE count: " "$log" || fail "the devices were not read"
grep -aq "Scaning start" "$log" || fail "scanning did not start"
# The statements the rights are for, as the engine's user with the README's password.
password="$(readme_block pelrix.ini | sed -n 's/^Password=//p')"
command mariadb --no-defaults --socket="$sock" -ulinux -p"$password" PELRIX -e "
  INSERT INTO fails (device_id,time) VALUES (999,Now());
  UPDATE fails SET time=Now() WHERE device_id=999;
  SELECT count(*) FROM fails WHERE device_id=999;
  DELETE FROM fails WHERE device_id=999;
  REPAIR TABLE fails;
  OPTIMIZE TABLE fails;
  FLUSH TABLES;" >"$work/rights.log" 2>&1 || { cat "$work/rights.log" >&2; fail "the engine's rights"; }
grep -qi "error" "$work/rights.log" && { cat "$work/rights.log" >&2; fail "a statement was refused"; }

# --- the old grant, on the lower-case name -------------------------------------------------
start_stock_server
while IFS= read -r line; do
  eval "${line//ON PELRIX.\*/ON pelrix.*}" || fail "step failed: $line"
done <<<"$steps"
run_engine
grep -aq "DB connect OK" "$log" && fail "the grant on pelrix.* let the engine in on a stock server"
grep -aq "MySQL error (pelrix.ini): Access denied for user 'linux'@'localhost' to database 'PELRIX'" "$log" ||
  fail "not the expected refusal"
echo ok
