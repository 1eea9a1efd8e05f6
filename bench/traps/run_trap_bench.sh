#!/usr/bin/env bash
# Runs the trap benchmark with the whole engine: a private MariaDB server (the test fixture in a
# scratch state folder) and ten net-snmp agents of 100 addresses each (127.0.11.x .. 127.0.20.x)
# playing the polled routers; stops them all afterwards. Binding port 161 needs root; run it in
# its own network namespace beside other work:
#   unshare -n bash -c 'ip link set lo up && bench/traps/run_trap_bench.sh'
#   run_trap_bench.sh [build folder (default: build)] [seconds] [traps a second] [devices] [gps]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build}"
seconds="${2:-60}"
rate="${3:-12000}"
devices="${4:-1000}"
kind="${5:-}"
state="$(mktemp -d /tmp/kv-trapbench.XXXXXX)"
agents=$(((devices + 99) / 100))
cleanup() {
  for a in $(seq 1 "$agents"); do
    "$top/tests/support/snmpd_fixture.sh" stop "$state/agent$a" || true
  done
  "$top/tests/support/mariadb_fixture.sh" stop "$state/db" || true
  rm -rf "$state"
}
trap cleanup EXIT
"$top/tests/support/mariadb_fixture.sh" start "$state/db" "$top/sql"
for a in $(seq 1 "$agents"); do
  addresses=""
  for h in $(seq 1 100); do addresses+="${addresses:+,}udp:127.0.$((10 + a)).$h:161"; done
  "$top/tests/support/snmpd_fixture.sh" start "$state/agent$a" "$addresses" \
    "$top/tests/support/snmpd_v1.conf" 2>/dev/null
done
"$build/bench/trap_bench" --engine "$state/db/mariadb.env" "$seconds" "$rate" "$devices" $kind
# The agents' share of the CPU during the run (they are never the thing measured).
for a in $(seq 1 "$agents"); do
  pid="$(cat "$state/agent$a/snmpd.pid")"
  echo "agent $a: $(ps -o cputime= -p "$pid") CPU"
done
