#!/usr/bin/env bash
# Runs the start benchmark against a private MariaDB server of its own (the test fixture
# started in a scratch state folder) and stops the server afterwards.
#   run_start_bench.sh [build folder (default: build)] [devices] [passes]
# KV_MARIADB_PORT and KV_MARIADB_DATADIR move the server as for the tests.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build}"
state="$(mktemp -d /tmp/kv-startbench.XXXXXX)"
trap '"$top/tests/support/mariadb_fixture.sh" stop "$state"; rm -rf "$state"' EXIT
"$top/tests/support/mariadb_fixture.sh" start "$state" "$top/sql"
"$build/bench/start_bench" "$state/mariadb.env" "${2:-100000}" "${3:-3}"
