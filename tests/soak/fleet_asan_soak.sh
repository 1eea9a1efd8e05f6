#!/usr/bin/env bash
# A long run of the engine as scripts/run starts it, built with AddressSanitizer, polling a
# fleet of simulated routers (tests/soak/router_fleet.cpp: some silent, some flapping, some
# sending garbage, some answering late). It samples the engine's memory (VmRSS), its open
# descriptors and its threads once a minute, stops it with "set shutdown 1" and then checks:
#   - no AddressSanitizer or LeakSanitizer report,
#   - open descriptors: the last sample no higher than the highest of the first third,
#   - memory: the last sample at most GROWTH_PCT (default 10) per cent above the highest
#     sample of the first third (after the warm-up of the first ten minutes),
#   - the engine wrote stats rows all along.
# Outside CI: it runs for an hour by default.
#
#   tests/soak/fleet_asan_soak.sh                 one hour, 300 routers
#   DURATION=600 ROUTERS=100 tests/soak/fleet_asan_soak.sh
#   SANITIZE=0 BUILD_DIR=build tests/soak/fleet_asan_soak.sh   the plain build, for memory
#                                                             figures of the usual allocator
#
# Needs root (port 161 on loopback addresses, a network namespace of its own) and the
# packages of scripts/deps. The build goes to build-asan/ (BUILD_DIR to choose), the run
# folder to a new temporary folder (kept; its path is printed), the figures to
# <run>/soak.csv.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
DURATION="${DURATION:-3600}"
ROUTERS="${ROUTERS:-300}"
SAMPLE="${SAMPLE:-60}"
GROWTH_PCT="${GROWTH_PCT:-10}"
WARMUP="${WARMUP:-600}"
SANITIZE="${SANITIZE:-1}"
export BUILD_DIR="${BUILD_DIR:-$top/build-asan}"

if [ "${KV_SOAK_INSIDE:-0}" != 1 ]; then
  "$top/scripts/deps"
  if [ "$SANITIZE" = 1 ]; then
    CMAKE_ARGS="-DKV_SANITIZE=ON -DKV_BENCH=OFF" "$top/scripts/build"
  else
    "$top/scripts/build"
  fi
  exec unshare -n env KV_SOAK_INSIDE=1 "$0" "$@"
fi

# ---- inside the private network namespace ----
ip link set lo up
run="$(mktemp -d /tmp/kv-soak.XXXXXX)"
echo "soak: run folder $run"
say() { echo "soak: $(date -u +%H:%M:%S) $*"; }

"$BUILD_DIR/bin/kv_router_fleet" "$ROUTERS" 4 >"$run/fleet.log" 2>&1 &
fleet=$!
cleanup() {
  kill "$fleet" 2>/dev/null || true
  if [ -n "${engine:-}" ] && kill -0 "$engine" 2>/dev/null; then kill "$engine" || true; fi
  RUN_DIR="$run" "$top/scripts/run" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT

# scripts/run makes the database and pelrix.ini, then becomes the engine (exec).
export ASAN_OPTIONS="detect_leaks=1:log_path=$run/asan:handle_segv=1"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$run/ubsan"
RUN_DIR="$run" "$top/scripts/run" >"$run/run.log" 2>&1 &
engine=$!
for _ in $(seq 1 600); do
  [ -f "$run/mariadb/mariadb.env" ] && [ -f "$run/PELRIX.log" ] && break
  sleep 1
done
# shellcheck disable=SC1091
. "$run/mariadb/mariadb.env"
sql() { mariadb --no-defaults -N -B -uroot --socket="$KV_DB_SOCKET" pelrix -e "$1"; }

# One device per router, period one minute.
{
  printf 'DELETE FROM devices;\n'
  for i in $(seq 0 $((ROUTERS - 1))); do
    printf "INSERT INTO devices (device_id,hostname,community,period,enabled,snmp_prot) VALUES (%d,'127.0.%d.%d','public',1,1,0);\n" \
      $((i + 1)) $((4 + i / 250)) $((1 + i % 250))
  done
} | mariadb --no-defaults -uroot --socket="$KV_DB_SOCKET" pelrix

control() { # sends one command; prints the greeting and the answer
  (sleep 0.5; printf '%s' "$1"; sleep 1.5) | timeout 5 nc 127.0.0.1 65031 || true
}
for _ in $(seq 1 60); do
  nc -z 127.0.0.1 65031 2>/dev/null && break
  sleep 1
done
say "engine pid $engine; starting the scan"
# Who stops the engine, should anything but this script do so: its signals are recorded.
# (LeakSanitizer cannot run under ptrace: the tracer is detached before the stop.)
tracer=""
if command -v strace >/dev/null; then
  strace -qq -f -e trace=none -e signal=all -p "$engine" -o "$run/signals.txt" 2>/dev/null &
  tracer=$!
fi
control "set start_mon 1" >/dev/null

echo "elapsed_s,rss_kb,fds,threads,stats_rows" >"$run/soak.csv"
start=$(date +%s)
early=0
while :; do
  now=$(date +%s)
  el=$((now - start))
  if ! kill -0 "$engine" 2>/dev/null; then
    say "the engine has ended early (tail of its log follows)"
    tail -n 20 "$run/PELRIX.log" || true
    early=1
    break
  fi
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$engine/status")
  fds=$(ls "/proc/$engine/fd" | wc -l)
  thr=$(awk '/^Threads:/ { print $2 }' "/proc/$engine/status")
  rows=$(sql "select count(*) from stats" 2>/dev/null || echo -1)
  echo "$el,$rss,$fds,$thr,$rows" >>"$run/soak.csv"
  say "t=${el}s rss=${rss}kB fds=$fds threads=$thr stats=$rows"
  [ "$el" -ge "$DURATION" ] && break
  sleep "$SAMPLE"
done

if [ -n "$tracer" ]; then
  kill "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
fi
say "stopping the engine"
control "set shutdown 1" >/dev/null || true
for _ in $(seq 1 60); do kill -0 "$engine" 2>/dev/null || break; sleep 1; done
code=0
wait "$engine" 2>/dev/null || code=$?
say "engine exit code $code"

status=0
for report in "$run"/asan.* "$run"/ubsan.*; do
  [ -e "$report" ] || continue
  say "sanitizer report $report:"
  head -n 80 "$report"
  status=1
done
[ "$code" = 0 ] || { say "the engine did not exit cleanly"; status=1; }
[ "$early" = 0 ] || status=1

# Memory and descriptors after the warm-up: the first third against the end.
awk -F, -v warm="$WARMUP" -v dur="$DURATION" -v pct="$GROWTH_PCT" '
  NR == 1 { next }
  $1 >= warm { n++; e[n] = $1; r[n] = $2; f[n] = $3; s[n] = $5 }
  END {
    if (n < 3) { print "soak: too few samples after the warm-up"; exit 0 }
    third = int(n / 3); if (third < 1) third = 1
    for (i = 1; i <= third; i++) { if (r[i] > rmax) rmax = r[i]; if (f[i] > fmax) fmax = f[i] }
    printf "soak: rss first third max %d kB, last %d kB (%+.1f%%); fds first third max %d, last %d; stats rows %d -> %d\n",
      rmax, r[n], (r[n] - rmax) * 100.0 / rmax, fmax, f[n], s[1], s[n]
    bad = 0
    if (r[n] > rmax * (1 + pct / 100.0)) { print "soak: memory grew"; bad = 1 }
    if (f[n] > fmax) { print "soak: descriptors grew"; bad = 1 }
    if (s[n] <= s[1]) { print "soak: no rows written after the warm-up"; bad = 1 }
    exit bad
  }' "$run/soak.csv" || status=1

say "$( [ $status = 0 ] && echo PASSED || echo FAILED ) (figures in $run/soak.csv)"
exit $status
