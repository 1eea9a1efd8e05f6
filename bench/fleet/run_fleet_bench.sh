#!/usr/bin/env bash
# The fleet benchmark: one real KVarlon polling a fleet of simulated routers (bench/sim's
# device_sim, one socket for every address) at a period of one minute, one address each, and
# writing into a private MariaDB. It reports, per variant:
#   - the share of answering devices that have a stats row in each measured period, and the
#     share whose every two readings lie at most one period (+2 s) apart; the mean and the
#     99th percentile of the gap between two readings of a device;
#   - answered polls per second and rows written per second (stats rows; each answer also
#     updates its devices row and its day row), the database's statements per second;
#   - the engine's CPU (in cores, split by thread: engine thread, poll workers, others) and
#     its resident memory per device (whole, and above the engine's own size before scanning);
#   - the CPU of the database server and of the simulator, so that neither is mistaken for
#     the engine's limit.
# Targets: every device polled and written every period; at most 4 KiB per device; engine
# CPU at most two cores.
#
#   run_fleet_bench.sh [--quick] [--devices N] [--periods P] [--variants "v1 mixed"]
#                      [--db-options "OPTIONS"] [--db-sql "STATEMENTS"] [--build DIR]
#                      [--reference DIR] [--engine-env "NAME=VALUE ..."] [--out FILE]
#
#   variants  v1     every device version 1 (community)
#             silent 5% silent, the rest version 1 (what the pool's cap of 500 costs)
#             v3     every device version 3 (SHA/AES, user kvshaaes)
#             mixed  20% version 3 (SHA/AES, user kvshaaes), 5% silent, the rest version 1
#   --reference DIR  the build folder of another engine (today's main, built in a second
#             worktree): each variant is measured with it first, then with --build's engine,
#             on the same fleet and a fresh database, and a line of ratios closes the pair
#   --quick   300 devices, variant mixed, only until every answering device has its first row
#             (a smoke test for CI: seconds, and it checks no speed)
#   default   20,000 devices, both variants, 5 measured periods after one period of warm-up
#   --db-options  extra mariadbd options (the server is restarted with them after the schema
#             is loaded), e.g. "--aria-group-commit=soft --aria-group-commit-interval=10000"
#             to see the engine without the log sync that every statement costs otherwise
#   --db-sql  statements run on the database after the schema is loaded, e.g.
#             "ALTER TABLE stats TRANSACTIONAL=0" (Aria without its log, and so without the
#             sync per statement)
#   --engine-env  environment for the engine, e.g. "MALLOC_ARENA_MAX=2" (glibc gives each
#             thread that allocates an arena of its own; 500 workers make many)
#
# It runs itself in a network namespace of its own (unshare -n, as root), so that its
# database on 3306, the simulator on 161 and the engine's ports meet nothing else; where it
# cannot, it exits with 77 (a skip for CTest).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="$top/build"
devices=20000
periods=5
variants="v1 mixed"
quick=0
out=""
db_options=""
db_sql=""
engine_env=""
reference=""
while [ $# -gt 0 ]; do
  case "$1" in
  --quick) quick=1; devices=300; variants=mixed; periods=0 ;;
  --devices) devices="$2"; shift ;;
  --periods) periods="$2"; shift ;;
  --variants) variants="$2"; shift ;;
  --build) build="$2"; shift ;;
  --reference) reference="$2"; shift ;;
  --out) out="$2"; shift ;;
  --db-options) db_options="$2"; shift ;;
  --db-sql) db_sql="$2"; shift ;;
  --engine-env) engine_env="$2"; shift ;;
  *) echo "usage: $0 [--quick] [--devices N] [--periods P] [--variants LIST] [--db-options OPTS] [--build DIR] [--out FILE]" >&2; exit 2 ;;
  esac
  shift
done
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
case "$reference" in /* | "") ;; *) reference="$(pwd)/$reference" ;; esac

if [ -z "${KV_FLEET_NS:-}" ]; then
  args=(--devices "$devices" --periods "$periods" --variants "$variants" --build "$build")
  [ "$quick" = 1 ] && args+=(--quick)
  [ -n "$out" ] && args+=(--out "$out")
  [ -n "$db_options" ] && args+=(--db-options "$db_options")
  [ -n "$db_sql" ] && args+=(--db-sql "$db_sql")
  [ -n "$engine_env" ] && args+=(--engine-env "$engine_env")
  [ -n "$reference" ] && args+=(--reference "$reference")
  if ! unshare -n true 2>/dev/null; then
    echo "fleet_bench: needs a network namespace of its own (unshare -n, as root); skipped" >&2
    exit 77
  fi
  exec env KV_FLEET_NS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "${args[@]}"
fi

say() { echo "fleet_bench: $*" >&2; }
period=60
base=127.16.0.0
work="$(mktemp -d /tmp/kv-fleetbench.XXXXXX)"
sim_pid=""
engine_pid=""
cleanup() {
  [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null && wait "$engine_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  "$top/tests/support/mariadb_fixture.sh" stop "$work/db" >/dev/null 2>&1 || true
  [ "${KV_FLEET_KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# CPU seconds (user + system) of a process, or of its threads by name (comm).
cpu_of() { awk '{ print ($14 + $15) / 100 }' "/proc/$1/stat"; }
cpu_by_thread() {
  local p="$1" t
  for t in /proc/"$p"/task/*; do
    # comm may contain blanks: the fields after the closing parenthesis.
    sed -E 's/^[0-9]+ \((.*)\) (.*)$/\1|\2/' "$t/stat" 2>/dev/null
  done | awk -F'|' '{ split($2, f, " "); c[$1] += (f[12] + f[13]) / 100 }
                   END { for (n in c) printf "%s=%.2f\n", n, c[n] }'
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
sql() { mariadb --no-defaults --socket="$KV_DB_SOCKET" -uroot -N -B pelrix -e "$1"; }
status_of() { sql "SHOW GLOBAL STATUS LIKE '$1'" | awk '{ print $2 }'; }

run_variant() {
  local variant="$1" engine_build="$2" label="$3" silent_every=0 v3_every=0
  case "$variant" in
  mixed) silent_every=20; v3_every=5 ;;
  silent) silent_every=20 ;;
  v3) v3_every=1 ;;
  esac
  say "variant $variant, $label engine ($engine_build): $devices devices"

  "$top/tests/support/mariadb_fixture.sh" start "$work/db" "$top/sql" >/dev/null
  # shellcheck disable=SC1091
  . "$work/db/mariadb.env"
  if [ -n "$db_options" ]; then
    # The same server again, with the extra options.
    local cmdline i
    mapfile -d '' cmdline <"/proc/$(cat "$KV_DB_PIDFILE")/cmdline"
    mariadb-admin --no-defaults --socket="$KV_DB_SOCKET" -uroot shutdown
    # shellcheck disable=SC2086
    "${cmdline[@]}" $db_options >/dev/null 2>&1 &
    for i in $(seq 1 300); do
      mariadb-admin --no-defaults --socket="$KV_DB_SOCKET" -uroot ping >/dev/null 2>&1 && break
      sleep 0.1
    done
    say "database restarted with $db_options"
  fi
  if [ -n "$db_sql" ]; then
    sql "$db_sql"
    say "database changed: $db_sql"
  fi

  # The fleet: device i at the simulator's address of index i; every v3_every-th device
  # (from index 1) version 3, every silent_every-th (from index 0) silent in the simulator.
  awk -v n="$devices" -v s="$silent_every" -v v="$v3_every" 'BEGIN {
      for (i = 0; i < n; i++) {
        if (i % 1000 == 0) { if (i) print ";"; printf "INSERT INTO devices (device_id,hostname," \
          "community,period,enabled,group_id,snmp_prot,v3_username,v3_authentication,v3_authpsw," \
          "v3_privacy,v3_privpsw) VALUES " } else printf ","
        addr = sprintf("127.16.%d.%d", int(i / 254), i % 254 + 1)
        if (v == 1 || (v > 0 && i % v == 1))
          printf "(%d,\"%s\",\"public\",1,1,1,1,\"kvshaaes\",2,\"sha-auth-pass\",2,\"sha-aes-priv\")", i + 1, addr
        else
          printf "(%d,\"%s\",\"public\",1,1,1,0,NULL,0,NULL,0,NULL)", i + 1, addr
      }
      print ";" }' | mariadb --no-defaults --socket="$KV_DB_SOCKET" -uroot pelrix
  local answering
  answering=$(sql "SELECT count(*) FROM devices")
  [ "$silent_every" -gt 0 ] && answering=$((devices - (devices + silent_every - 1) / silent_every))

  # The simulator.
  "$build/bench/device_sim" --base "$base" --count "$devices" --silent-every "$silent_every" \
    >"$work/sim.log" 2>&1 &
  sim_pid=$!

  # The engine, from a folder of its own, started by hand; monitoring starts on command.
  rm -rf "$work/engine"
  mkdir -p "$work/engine"
  cp -f "$engine_build/bin/KVarlon" "$work/engine/KVarlon"
  printf '[Monitoring]\r\nStartDelay=600000\r\nSnmpTimeOut=3000\r\nSnmpAttempt=2\r\nPeriodMonitor=1\r\nDateReadingDesrc=0\r\n[Database]\r\nServer=%s\r\nUser=%s\r\nPassword=%s\r\nName=%s\r\n[WarningCfg]\r\nenabled=0\r\n' \
    "$KV_DB_HOST" "$KV_DB_USER" "$KV_DB_PASSWORD" "$KV_DB_NAME" >"$work/engine/pelrix.ini"
  # shellcheck disable=SC2086
  (cd "$work/engine" && exec env $engine_env ./KVarlon </dev/null >"$work/engine.out" 2>&1) &
  engine_pid=$!
  local i
  for i in $(seq 1 200); do grep -q "Bind Ok" "$work/engine/PELRIX.log" 2>/dev/null && break; sleep 0.05; done
  sleep 1
  local rss_idle
  rss_idle=$(rss_kib "$engine_pid")
  printf 'set start_mon 1' | nc -q1 127.0.0.1 65031 >/dev/null
  for i in $(seq 1 600); do grep -q "Scaning start" "$work/engine/PELRIX.log" && break; sleep 0.1; done
  local scan_start rss_scan
  scan_start=$(date +%s)
  rss_scan=$(rss_kib "$engine_pid")
  say "scanning since $(date -d @"$scan_start" +%T) ($(grep -o 'NumUsedThread=[0-9]*' "$work/engine/PELRIX.log" | tail -1))"

  if [ "$quick" = 1 ]; then
    local written=0
    for i in $(seq 1 120); do
      written=$(sql "SELECT count(DISTINCT device_id) FROM stats")
      [ "$written" -ge "$answering" ] && break
      sleep 0.5
    done
    local took=$(($(date +%s) - scan_start))
    echo "fleet bench --quick ($variant): $written of $answering answering devices written" \
      "within ${took} s of the scan start; engine RSS $(rss_kib "$engine_pid") KiB"
    kill "$engine_pid"; wait "$engine_pid" 2>/dev/null || true; engine_pid=""
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
    "$top/tests/support/mariadb_fixture.sh" stop "$work/db" >/dev/null
    [ "$written" -ge "$answering" ]
    return
  fi

  # One period of warm-up (the first poll of every device also reads its description), then
  # the measured periods.
  local t0=$((scan_start + period))
  sleep $((t0 - $(date +%s)))
  local cpu0 q0 ins0 upd0 db_cpu0 sim_cpu0 threads0 db_pid
  db_pid=$(cat "$KV_DB_PIDFILE")
  cpu0=$(cpu_of "$engine_pid"); threads0=$(cpu_by_thread "$engine_pid")
  db_cpu0=$(cpu_of "$db_pid"); sim_cpu0=$(cpu_of "$sim_pid")
  q0=$(status_of Questions); ins0=$(status_of Com_insert); upd0=$(status_of Com_update)
  local t1=$((t0 + periods * period))
  local rss_max=0 r
  while [ "$(date +%s)" -lt "$t1" ]; do
    sleep 5
    if ! kill -0 "$engine_pid" 2>/dev/null; then
      say "the engine ended during the measurement; its last log lines:"
      tail -20 "$work/engine/PELRIX.log" >&2
      cat "$work"/engine/*.crash.log >&2 2>/dev/null || true
      exit 1
    fi
    r=$(rss_kib "$engine_pid"); [ "$r" -gt "$rss_max" ] && rss_max=$r
  done
  local cpu1 q1 ins1 upd1 db_cpu1 sim_cpu1 threads1
  cpu1=$(cpu_of "$engine_pid"); threads1=$(cpu_by_thread "$engine_pid")
  db_cpu1=$(cpu_of "$db_pid"); sim_cpu1=$(cpu_of "$sim_pid")
  q1=$(status_of Questions); ins1=$(status_of Com_insert); upd1=$(status_of Com_update)
  local wall=$((t1 - t0))

  # Coverage per period, and the longest gap between two readings of each device (with the
  # reading before t0 as the start).
  local per_period every rows fails
  per_period=$(sql "SELECT FLOOR((UNIX_TIMESTAMP(time)-$t0)/$period) AS k, count(DISTINCT device_id)
                    FROM stats WHERE time>=FROM_UNIXTIME($t0) AND time<FROM_UNIXTIME($t1)
                    GROUP BY k ORDER BY k")
  every=$(sql "SELECT count(*) FROM (SELECT device_id, MAX(g) AS gap FROM (
                 SELECT device_id, UNIX_TIMESTAMP(time) - LAG(UNIX_TIMESTAMP(time)) OVER
                   (PARTITION BY device_id ORDER BY time) AS g FROM stats
                 WHERE time>=FROM_UNIXTIME($((t0 - period))) AND time<FROM_UNIXTIME($t1)) x
               GROUP BY device_id HAVING count(g) >= $periods AND MAX(g) <= $((period + 2))) y")
  # Every gap between two readings of a device (the reading before t0 as the start).
  local all_gaps
  sql "SELECT g FROM (SELECT UNIX_TIMESTAMP(time) - LAG(UNIX_TIMESTAMP(time)) OVER
         (PARTITION BY device_id ORDER BY time) AS g FROM stats
       WHERE time>=FROM_UNIXTIME($((t0 - period))) AND time<FROM_UNIXTIME($t1)) x
     WHERE g IS NOT NULL" | sort -n >"$work/gaps.txt"
  all_gaps=$(awk '{ v[NR] = $1; s += $1 } END { if (NR == 0) { print "0 0 0 0"; exit }
           i = int(0.99 * NR); if (i < 1) i = 1; printf "%d %.2f %d %d\n", NR, s / NR, v[i], v[NR] }' "$work/gaps.txt")
  local gap_counts
  gap_counts=$(uniq -c "$work/gaps.txt" | sort -rn | head -6 | awk '{ printf "%s%s s: %d", (NR > 1 ? ", " : ""), $2, $1 }')
  local gaps
  gaps=$(sql "SELECT count(*), ROUND(AVG(gap),1), MAX(gap) FROM (SELECT device_id, MAX(g) AS gap FROM (
                SELECT device_id, UNIX_TIMESTAMP(time) - LAG(UNIX_TIMESTAMP(time)) OVER
                  (PARTITION BY device_id ORDER BY time) AS g FROM stats
                WHERE time>=FROM_UNIXTIME($((t0 - period))) AND time<FROM_UNIXTIME($t1)) x
              GROUP BY device_id) y")
  rows=$(sql "SELECT count(*) FROM stats WHERE time>=FROM_UNIXTIME($t0) AND time<FROM_UNIXTIME($t1)")
  fails=$(sql "SELECT count(*) FROM fails")
  local simline
  simline=$(grep "device_sim: received" "$work/sim.log" | tail -1)

  {
    echo "fleet bench ($variant, $label engine${db_options:+, mariadbd $db_options}${db_sql:+, $db_sql}${engine_env:+, engine with $engine_env}): $devices devices," \
      "$answering answering, period $period s, $periods periods measured" \
      "($(date -d @"$t0" +%T) to $(date -d @"$t1" +%T))"
    echo "$per_period" | awk -v a="$answering" '{ printf "  period %d: %.2f%% of answering devices written (%d)\n", $1 + 1, 100 * $2 / a, $2 }'
    awk -v e="$every" -v a="$answering" 'BEGIN { printf "  devices read every period (gaps <= 62 s): %.2f%% (%d)\n", 100 * e / a, e }'
    echo "$all_gaps" | awk '{ printf "  gap between two readings of a device: mean %s s, 99th percentile %s s, longest %s s (%d gaps)\n", $2, $3, $4, $1 }'
    echo "  the most frequent gaps: $gap_counts"
    echo "$gaps" | awk '{ printf "  longest gap between two readings of a device: %s s on average over %d devices, %s s at most\n", $2, $1, $3 }'
    awk -v r="$rows" -v w="$wall" -v q="$((q1 - q0))" -v i="$((ins1 - ins0))" -v u="$((upd1 - upd0))" \
      'BEGIN { printf "  answered polls/s %.1f, stats rows/s %.1f, DB statements/s %.0f (inserts %.0f/s, updates %.0f/s)\n", r / w, r / w, q / w, i / w, u / w }'
    awk -v c0="$cpu0" -v c1="$cpu1" -v w="$wall" -v n="$devices" -v rss="$rss_max" -v idle="$rss_idle" -v scan="$rss_scan" \
      'BEGIN { printf "  engine CPU %.2f cores (%.1f us per device-period); RSS max %d KiB: %.2f KiB/device, %.2f KiB/device above the idle engine (%d KiB; %d KiB at the scan start, tables and pool)\n", (c1 - c0) / w, 1e6 * (c1 - c0) / (n * w / 60), rss, rss / n, (rss - idle) / n, idle, scan }'
    join -t= <(echo "$threads0" | sort) <(echo "$threads1" | sort) |
      awk -F= -v w="$wall" '{ printf "    thread %-15s %.2f cores\n", $1, ($3 - $2) / w }'
    awk -v d0="$db_cpu0" -v d1="$db_cpu1" -v s0="$sim_cpu0" -v s1="$sim_cpu1" -v w="$wall" \
      'BEGIN { printf "  mariadbd CPU %.2f cores, device_sim CPU %.2f cores\n", (d1 - d0) / w, (s1 - s0) / w }'
    echo "  fails rows (all): $fails; simulator: ${simline#device_sim: }"
    echo "  poll workers: $(grep -o 'NumUsedThread=[0-9]*' "$work/engine/PELRIX.log" | tail -1 | cut -d= -f2) (the pool stops at 500)"
  } | tee -a "${out:-/dev/null}"
  # The figures of this run for the ratio line: coverage of the last period, mean gap, engine
  # cores, KiB per device.
  local last_cov
  last_cov=$(echo "$per_period" | awk -v a="$answering" 'END { printf "%.2f", 100 * $2 / a }')
  last_run="$last_cov $(echo "$all_gaps" | awk '{ print $2 }') $(awk -v c0="$cpu0" -v c1="$cpu1" -v w="$wall" 'BEGIN { printf "%.3f", (c1 - c0) / w }') $(awk -v r="$rss_max" -v n="$devices" 'BEGIN { printf "%.2f", r / n }')"

  kill "$engine_pid"; wait "$engine_pid" 2>/dev/null || true; engine_pid=""
  kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
  "$top/tests/support/mariadb_fixture.sh" stop "$work/db" >/dev/null
}

last_run=""
for v in $variants; do
  if [ -n "$reference" ]; then
    run_variant "$v" "$reference" reference
    ref_run="$last_run"
    run_variant "$v" "$build" this
    [ "$quick" = 1 ] && continue
    # shellcheck disable=SC2086
    set -- $ref_run $last_run
    awk -v rc="$1" -v rg="$2" -v re="$3" -v rm="$4" -v c="$5" -v g="$6" -v e="$7" -v m="$8" -v v="$v" \
      'BEGIN { printf "fleet bench (%s) this / reference: coverage of the last period %.2f%% / %.2f%%, mean gap %.2f s / %.2f s, engine CPU %.3f / %.3f cores (%.2f x), %.2f / %.2f KiB per device (%.2f x)\n", v, c, rc, g, rg, e, re, (re > 0 ? e / re : 0), m, rm, (rm > 0 ? m / rm : 0) }' |
      tee -a "${out:-/dev/null}"
  else
    run_variant "$v" "$build" this
  fi
done
