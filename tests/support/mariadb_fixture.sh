#!/usr/bin/env bash
# A private MariaDB server for the tests of one ctest run.
#
#   mariadb_fixture.sh start   <state-dir> <sql-dir>   init a data folder, start, load the schema
#   mariadb_fixture.sh restart <state-dir>             stop and start the same server again
#   mariadb_fixture.sh stop    <state-dir>             stop the server, remove its data folder
#
# CTest registers "start" as the setup and "stop" as the cleanup of the fixture `mariadb`
# (tests/support/CMakeLists.txt). A test group that needs the server says so in its
# CMakeLists.txt:
#
#   set_tests_properties(<tests> PROPERTIES FIXTURES_REQUIRED mariadb RESOURCE_LOCK mariadb)
#
# or, for gtest_discover_tests, PROPERTIES FIXTURES_REQUIRED mariadb RESOURCE_LOCK mariadb,
# and links the INTERFACE library `kv_test_mariadb` to get KV_MARIADB_ENV_FILE (the path of
# the env file below) and the reader in tests/support/mariadb_env.h (ReadMariaDbEnv; RootSql
# runs SQL as root, MarkTableCrashed marks a table crashed, Restart restarts the server).
#
# Where the connection data land, in <state-dir> (by default <build>/tests/mariadb/):
#   mariadb.env   shell lines KEY=value:
#                   KV_DB_HOST=127.0.0.1  KV_DB_PORT  KV_DB_NAME=PELRIX
#                   KV_DB_USER=linux      KV_DB_PASSWORD (generated for this run)
#                   KV_DB_SOCKET (unix socket; root may log in there without a password)
#                   KV_DB_DATADIR  KV_DB_PIDFILE  KV_DB_FIXTURE (this script)  KV_DB_STATE_DIR
#   pelrix.ini    a settings file with section [Database] (Server, User, Password, Name)
#                 for the engine's user; copy it beside the program under test.
#
# The server: mariadbd from the system, no option files read, TCP 127.0.0.1 only,
# lower_case_table_names=1, Aria as default engine, utf8mb4, no automatic repair of crashed
# tables (so that the programs' own repair is what gets tested).
#
# Environment overrides:
#   KV_MARIADB_PORT     TCP port (default 3306)
#   KV_MARIADB_SOCKET_ONLY=1  no TCP port at all, only the unix socket (KV_DB_HOST=localhost,
#                       KV_DB_PORT=0): a server that never collides with another one on the
#                       host. The programs reach it as "localhost" with MYSQL_UNIX_PORT set to
#                       the socket (the client library's own variable).
#   KV_MARIADB_DATADIR  data folder to use (default: a new temporary folder); a folder given
#                       here must be empty or missing, and is left in place at the stop
#   KV_MARIADB_KEEP=1   leave the temporary data folder in place at the stop (for debugging)
set -euo pipefail

cmd="${1:-}"
state="${2:-}"
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start|restart|stop <state-dir> [<sql-dir>]" >&2
  exit 2
fi
mkdir -p "$state"
state="$(cd "$state" && pwd)"
envfile="$state/mariadb.env"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

run_user="$(id -un)"

log() { echo "mariadb_fixture: $*" >&2; }

# Reads the env file of a running fixture into the KV_DB_* variables.
load_env() {
  # shellcheck disable=SC1090
  [ -f "$envfile" ] && . "$envfile"
}

server_alive() {
  [ -n "${KV_DB_PIDFILE:-}" ] && [ -f "$KV_DB_PIDFILE" ] &&
    kill -0 "$(cat "$KV_DB_PIDFILE")" 2>/dev/null
}

start_server() {
  local d="$KV_DB_DATADIR"
  local net=(--port="$KV_DB_PORT" --bind-address=127.0.0.1)
  if [ "${KV_DB_SOCKET_ONLY:-0}" = 1 ]; then net=(--skip-networking); fi
  rm -f "$d/mysqld.sock" "$KV_DB_PIDFILE"
  mariadbd --no-defaults --user="$run_user" --datadir="$d" \
    --socket="$KV_DB_SOCKET" --pid-file="$KV_DB_PIDFILE" \
    "${net[@]}" --skip-name-resolve \
    --log-error="$d/error.log" \
    --lower-case-table-names=1 --default-storage-engine=Aria \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --myisam-recover-options=OFF --aria-recover-options=OFF \
    --innodb-buffer-pool-size=16M --innodb-log-file-size=8M \
    --skip-log-bin --max-connections=200 >/dev/null 2>&1 &
  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$KV_DB_SOCKET" -uroot ping >/dev/null 2>&1; then
      # Also wait until TCP answers (the socket and the port open at nearly the same time).
      if [ "${KV_DB_SOCKET_ONLY:-0}" = 1 ] || [ "${1:-}" = "first" ] ||
          mariadb-admin --no-defaults -h127.0.0.1 -P"$KV_DB_PORT" -u"$KV_DB_USER" \
            -p"$KV_DB_PASSWORD" ping >/dev/null 2>&1; then
        return 0
      fi
    fi
    sleep 0.1
  done
  log "the server did not come up; its log:"
  tail -n 30 "$d/error.log" >&2 || true
  return 1
}

stop_server() {
  server_alive || return 0
  local pid
  pid="$(cat "$KV_DB_PIDFILE")"
  mariadb-admin --no-defaults --socket="$KV_DB_SOCKET" -uroot shutdown >/dev/null 2>&1 ||
    kill "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  log "the server did not stop in 30 s; killing it"
  kill -9 "$pid" 2>/dev/null || true
}

case "$cmd" in
start)
  sqldir="${3:-}"
  if [ -z "$sqldir" ] || [ ! -d "$sqldir" ]; then
    echo "usage: $0 start <state-dir> <sql-dir>" >&2
    exit 2
  fi
  # A server left behind by an interrupted run goes first.
  if load_env; then
    stop_server
    if [ "${KV_DB_OWN_DATADIR:-0}" = 1 ] && [ -d "${KV_DB_DATADIR:-}" ]; then
      rm -rf "$KV_DB_DATADIR"
    fi
  fi
  rm -f "$envfile" "$state/pelrix.ini"

  KV_DB_PORT="${KV_MARIADB_PORT:-3306}"
  KV_DB_SOCKET_ONLY="${KV_MARIADB_SOCKET_ONLY:-0}"
  if [ -n "${KV_MARIADB_DATADIR:-}" ]; then
    KV_DB_DATADIR="$KV_MARIADB_DATADIR"
    mkdir -p "$KV_DB_DATADIR"
    if [ -n "$(ls -A "$KV_DB_DATADIR")" ]; then
      log "KV_MARIADB_DATADIR $KV_DB_DATADIR is not empty"
      exit 1
    fi
    KV_DB_OWN_DATADIR=0
  else
    KV_DB_DATADIR="$(mktemp -d /tmp/kv-mariadb.XXXXXX)"
    KV_DB_OWN_DATADIR=1
  fi
  KV_DB_DATADIR="$(cd "$KV_DB_DATADIR" && pwd)"
  KV_DB_SOCKET="$KV_DB_DATADIR/mysqld.sock"
  KV_DB_PIDFILE="$KV_DB_DATADIR/mysqld.pid"
  KV_DB_HOST=127.0.0.1
  if [ "$KV_DB_SOCKET_ONLY" = 1 ]; then KV_DB_HOST=localhost; KV_DB_PORT=0; fi
  KV_DB_NAME=PELRIX
  KV_DB_USER=linux
  KV_DB_PASSWORD="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)"

  # Its own temporary folder: the bootstrap's temporary tables would clash in a shared /tmp
  # with another server being made at the same time.
  mkdir -p "$state/install-tmp"
  if ! mariadb-install-db --no-defaults --user="$run_user" --datadir="$KV_DB_DATADIR" \
      --auth-root-authentication-method=socket --skip-test-db --tmpdir="$state/install-tmp" \
      --lower-case-table-names=1 >"$state/install.log" 2>&1; then
    log "mariadb-install-db failed:"
    tail -n 30 "$state/install.log" >&2
    exit 1
  fi
  start_server first

  # The schema of the installation, then the engine's user with this run's password.
  mysql_root=(mariadb --no-defaults --socket="$KV_DB_SOCKET" -uroot)
  "${mysql_root[@]}" -e "CREATE DATABASE \`$KV_DB_NAME\` CHARACTER SET utf8mb4"
  for f in "$sqldir"/schema.sql; do
    "${mysql_root[@]}" "$KV_DB_NAME" <"$f"
  done
  "${mysql_root[@]}" <<EOF
CREATE USER '$KV_DB_USER'@'%' IDENTIFIED BY '$KV_DB_PASSWORD';
GRANT ALL PRIVILEGES ON \`$(echo "$KV_DB_NAME" | tr 'A-Z' 'a-z')\`.* TO '$KV_DB_USER'@'%';
GRANT RELOAD, PROCESS ON *.* TO '$KV_DB_USER'@'%';
FLUSH PRIVILEGES;
EOF

  umask 077
  cat >"$envfile" <<EOF
KV_DB_HOST=$KV_DB_HOST
KV_DB_PORT=$KV_DB_PORT
KV_DB_NAME=$KV_DB_NAME
KV_DB_USER=$KV_DB_USER
KV_DB_PASSWORD=$KV_DB_PASSWORD
KV_DB_SOCKET=$KV_DB_SOCKET
KV_DB_DATADIR=$KV_DB_DATADIR
KV_DB_PIDFILE=$KV_DB_PIDFILE
KV_DB_OWN_DATADIR=$KV_DB_OWN_DATADIR
KV_DB_SOCKET_ONLY=$KV_DB_SOCKET_ONLY
KV_DB_FIXTURE=$self
KV_DB_STATE_DIR=$state
EOF
  cat >"$state/pelrix.ini" <<EOF
[Database]
Server=$KV_DB_HOST
User=$KV_DB_USER
Password=$KV_DB_PASSWORD
Name=$KV_DB_NAME
EOF
  if [ "$KV_DB_SOCKET_ONLY" = 1 ]; then
    log "server up on the socket $KV_DB_SOCKET only, data in $KV_DB_DATADIR, connection data in $envfile"
  else
    log "server up on 127.0.0.1:$KV_DB_PORT, data in $KV_DB_DATADIR, connection data in $envfile"
  fi
  ;;
restart)
  load_env || { log "no fixture in $state"; exit 1; }
  stop_server
  start_server
  ;;
stop)
  load_env || exit 0
  stop_server
  if [ "${KV_DB_OWN_DATADIR:-0}" = 1 ] && [ "${KV_MARIADB_KEEP:-0}" != 1 ]; then
    rm -rf "$KV_DB_DATADIR"
  fi
  rm -f "$envfile" "$state/pelrix.ini"
  ;;
*)
  echo "usage: $0 start|restart|stop <state-dir> [<sql-dir>]" >&2
  exit 2
  ;;
esac
