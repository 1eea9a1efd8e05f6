#!/usr/bin/env bash
# A private net-snmp agent (snmpd) that plays a router for the SNMP tests.
#
#   snmpd_fixture.sh start <state-dir> <addresses> <conf> [<conf>...]
#   snmpd_fixture.sh stop  <state-dir>
#
# <addresses> is snmpd's listening list, e.g. "udp:127.0.1.1:161" or
# "udp:127.0.1.2:161,udp:127.0.1.3:161"; the configuration files are joined in the order
# given into <state-dir>/snmpd.conf (snmpd_v1.conf has the community and the router's values,
# snmpd_noauth.conf a version-3 user without security; a group with its own users adds its
# own file). The agent runs in the foreground of a background job with its state
# (SNMP_PERSISTENT_DIR) in <state-dir>, ignores the system configuration (-C) and loads no MIB
# files (MIBS=""). Binding port 161 needs root. Several agents may run at once, each with its
# own state folder and addresses.
#
# CTest: tests/support/snmpd.cmake registers "start" and "stop" as the setup and cleanup of a
# fixture (kv_snmpd_fixture); tests that use it carry RESOURCE_LOCK snmpd.
#
# Files in <state-dir>: snmpd.conf, snmpd.log, snmpd.pid, snmpd.env (KV_SNMPD_ADDRESSES=...).
set -euo pipefail

cmd="${1:-}"
state="${2:-}"
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start <state-dir> <addresses> <conf>... | stop <state-dir>" >&2
  exit 2
fi
mkdir -p "$state"
state="$(cd "$state" && pwd)"
pidfile="$state/snmpd.pid"
log() { echo "snmpd_fixture: $*" >&2; }

agent_alive() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

stop_agent() {
  agent_alive || { rm -f "$pidfile"; return 0; }
  local pid i
  pid="$(cat "$pidfile")"
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
    sleep 0.05
  done
  log "snmpd $pid did not stop in 5 s; killing it"
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$pidfile"
}

case "$cmd" in
start)
  addresses="${3:-}"
  shift 3 || true
  if [ -z "$addresses" ] || [ $# -eq 0 ]; then
    echo "usage: $0 start <state-dir> <addresses> <conf>..." >&2
    exit 2
  fi
  stop_agent  # an agent left behind by an interrupted run
  rm -rf "$state/persist" "$state/snmpd.log"
  mkdir -p "$state/persist"
  : >"$state/snmpd.conf"
  for f in "$@"; do
    cat "$f" >>"$state/snmpd.conf"
    echo >>"$state/snmpd.conf"
  done
  MIBS="" SNMP_PERSISTENT_DIR="$state/persist" \
    setsid snmpd -f -Lf "$state/snmpd.log" -C -c "$state/snmpd.conf" "$addresses" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$pidfile"
  echo "KV_SNMPD_ADDRESSES=$addresses" >"$state/snmpd.env"
  # Ready when the agent has logged its start-up line.
  for i in $(seq 1 200); do
    if ! agent_alive; then
      log "snmpd ended at start-up; its log:"
      cat "$state/snmpd.log" >&2 || true
      exit 1
    fi
    if grep -q "NET-SNMP version" "$state/snmpd.log" 2>/dev/null; then
      log "agent $(cat "$pidfile") up on $addresses"
      exit 0
    fi
    sleep 0.05
  done
  log "snmpd did not come up in 10 s; its log:"
  cat "$state/snmpd.log" >&2 || true
  stop_agent
  exit 1
  ;;
stop)
  stop_agent
  ;;
*)
  echo "usage: $0 start <state-dir> <addresses> <conf>... | stop <state-dir>" >&2
  exit 2
  ;;
esac
