#!/usr/bin/env bash
# Real SMTP servers for the mail client's tests of one ctest run.
#
#   smtp_fixture.sh start <state-dir> <node-dir>   certificate, servers, connection data
#   smtp_fixture.sh stop  <state-dir>              stop the servers, remove <state-dir>
#
# CTest registers "start" as the setup and "stop" as the cleanup of the fixture `smtp`
# (tests/smtp/CMakeLists.txt). What runs, all on free ports of 127.0.0.1:
#   - smtp_peer.py under /usr/bin/python3 (Debian's python3-aiosmtpd): the servers starttls,
#     login, plain, open and faulty (see that file);
#   - smtp_cram_peer.js under node (the npm package smtp-server, which scripts/deps installs
#     for the machine, in `npm root -g`; <node-dir> is looked at too): CRAM-MD5 after
#     STARTTLS. Nothing is fetched here. When node or the package is missing, this server is
#     left out and the env file says why (KV_SMTP_CRAM_MISSING); its test then reports a skip
#     with that reason.
# Both use a self-signed certificate for mail.test made here with `openssl req`.
#
# <state-dir>/smtp.env, lines KEY=value:
#   KV_SMTP_USER KV_SMTP_PASSWORD   the account every server with AUTH accepts
#   KV_SMTP_MAIL                    folder of the received mail (<server>/<recipient>.eml/.json)
#   KV_SMTP_STARTTLS_PORT KV_SMTP_LOGIN_PORT KV_SMTP_PLAIN_PORT KV_SMTP_OPEN_PORT
#   KV_SMTP_FAULTY_PORT             a server that misbehaves as the message asks (smtp_peer.py)
#   KV_SMTP_CRAM_PORT (empty when missing)  KV_SMTP_CRAM_MISSING (the reason, or empty)
set -euo pipefail

cmd="${1:-}"
state="${2:-}"
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop <state-dir> [<node-dir>]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
log() { echo "smtp_fixture: $*" >&2; }

stop_peers() {
  local f pid i
  for f in "$state"/peer.pid "$state"/cram.pid; do
    [ -f "$f" ] || continue
    pid="$(cat "$f")"
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$f"
  done
}

# Waits up to 20 s for a file that a peer writes once it listens.
wait_for() {
  local file="$1" pid="$2" i
  for i in $(seq 1 200); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

case "$cmd" in
start)
  nodedir="${3:-}"
  [ -n "$nodedir" ] || { echo "usage: $0 start <state-dir> <node-dir>" >&2; exit 2; }
  mkdir -p "$state"
  state="$(cd "$state" && pwd)"
  stop_peers
  find "$state" -mindepth 1 -delete
  mkdir -p "$state/mail"

  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=mail.test \
    -keyout "$state/key.pem" -out "$state/cert.pem" >"$state/openssl.log" 2>&1 ||
    { log "openssl req failed:"; cat "$state/openssl.log" >&2; exit 1; }

  user=kvtest
  password="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)-%:/x"

  setsid /usr/bin/python3 "$here/smtp_peer.py" "$state" "$state/cert.pem" "$state/key.pem" \
    "$user" "$password" </dev/null >"$state/peer.log" 2>&1 &
  echo $! >"$state/peer.pid"
  if ! wait_for "$state/ports" "$(cat "$state/peer.pid")"; then
    log "the aiosmtpd servers did not come up; their log:"
    tail -n 30 "$state/peer.log" >&2 || true
    stop_peers
    exit 1
  fi
  # shellcheck disable=SC1091
  . "$state/ports"

  cram_port=""
  cram_missing=""
  modules=""
  for d in "$nodedir/node_modules" "$(npm root -g 2>/dev/null || true)"; do
    if [ -n "$d" ] && [ -f "$d/smtp-server/package.json" ]; then modules="$d"; break; fi
  done
  if ! command -v node >/dev/null; then
    cram_missing="node is not installed (scripts/deps installs it)"
  elif [ -z "$modules" ]; then
    cram_missing="the npm package smtp-server is not installed (scripts/deps installs it)"
  else
    if [ -z "$cram_missing" ]; then
      NODE_PATH="$modules" setsid node "$here/smtp_cram_peer.js" "$state" \
        "$state/cert.pem" "$state/key.pem" "$user" "$password" </dev/null \
        >"$state/cram.log" 2>&1 &
      echo $! >"$state/cram.pid"
      if wait_for "$state/cram_port" "$(cat "$state/cram.pid")"; then
        cram_port="$(cat "$state/cram_port")"
      else
        cram_missing="the smtp-server peer did not come up (see $state/cram.log)"
      fi
    fi
  fi
  [ -z "$cram_missing" ] || log "CRAM-MD5 peer left out: $cram_missing"

  umask 077
  cat >"$state/smtp.env" <<EOF
KV_SMTP_USER=$user
KV_SMTP_PASSWORD=$password
KV_SMTP_MAIL=$state/mail
KV_SMTP_STARTTLS_PORT=$starttls
KV_SMTP_LOGIN_PORT=$login
KV_SMTP_PLAIN_PORT=$plain
KV_SMTP_OPEN_PORT=$open
KV_SMTP_FAULTY_PORT=$faulty
KV_SMTP_CRAM_PORT=$cram_port
KV_SMTP_CRAM_MISSING=$cram_missing
EOF
  log "servers up: starttls $starttls, login $login, plain $plain, open $open, faulty $faulty," \
      "cram ${cram_port:-none}"
  ;;
stop)
  [ -d "$state" ] || exit 0
  stop_peers
  if [ "${KV_SMTP_KEEP:-0}" != 1 ]; then rm -rf "$state"; fi
  ;;
*)
  echo "usage: $0 start|stop <state-dir> [<node-dir>]" >&2
  exit 2
  ;;
esac
