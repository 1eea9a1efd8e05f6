#!/usr/bin/env bash
# Runs decode_bench of this tree and the same benchmark source built against a reference
# commit (default: the last commit before binding values were kept as their bytes), one after
# the other in one run. The reference's hostile rows show what one datagram cost before.
#   run_decode_bench.sh [build folder (default: build)] [reference commit] [repetitions]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build}"
ref="${2:-$(git -C "$top" log --format=%H -S NestingWithinBound -- protocols/snmpsend.cpp | tail -1)^}"
ref="$(git -C "$top" rev-parse --verify "$ref^{commit}")"
scratch="$(mktemp -d /tmp/kv-decoderef.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

old="$("$top/bench/build_reference.sh" "$ref" "$scratch" decode decode_bench)"
cmake --build "$build" --target decode_bench >/dev/null
echo "== this tree ($(git -C "$top" rev-parse --short HEAD))"
"$build/bench/decode_bench" "${3:-20}"
echo "== before ($(git -C "$top" rev-parse --short "$ref"))"
"$old" "${3:-20}"
