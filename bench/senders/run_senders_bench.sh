#!/usr/bin/env bash
# Runs the alert delivery benchmark against a private MariaDB server (the test fixture in a
# scratch state folder) and a local aiosmtpd that discards what it receives, then stops both.
# Run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && bench/senders/run_senders_bench.sh'
#   run_senders_bench.sh [build folder (default: build)] [mails] [sms] [reference build folder]
# With a reference build folder (say the build of the main branch), its benchmark runs first
# against the same servers, so that "before" and "after" come from one run.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build}"
state="$(mktemp -d /tmp/kv-sendbench.XXXXXX)"
port=2526
smtp_pid=""
cleanup() {
  [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null || true
  "$top/tests/support/mariadb_fixture.sh" stop "$state" || true
  rm -rf "$state"
}
trap cleanup EXIT
"$top/tests/support/mariadb_fixture.sh" start "$state" "$top/sql"
/usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Sink &
smtp_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
if [ -n "${4:-}" ]; then
  echo "=== reference build: $4"
  "$4/bench/senders_bench" "$state/mariadb.env" "$port" "${2:-1000}" "${3:-20}"
  echo "=== this build: $build"
fi
"$build/bench/senders_bench" "$state/mariadb.env" "$port" "${2:-1000}" "${3:-20}"
