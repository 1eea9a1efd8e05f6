#!/usr/bin/env bash
# Runs crypto_bench of this tree and the same benchmark source built against a reference
# commit of the library (default: the last commit before the digests and ciphers went to
# libcrypto), one after the other in turns within one run, and prints each benchmark's CPU
# time for both and their ratio (this tree / reference; below 1 is faster).
#   run_crypto_bench.sh [build folder (default: build)] [reference commit] [rounds (default 3)]
# The reference is built by bench/build_reference.sh in a scratch folder; nothing in the
# repository changes.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build}"
ref="${2:-$(git -C "$top" log --format=%H -S EVP_MD_fetch -- protocols/digests.cpp | tail -1)^}"
rounds="${3:-3}"
ref="$(git -C "$top" rev-parse --verify "$ref^{commit}")"
scratch="$(mktemp -d /tmp/kv-cryptoref.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

old="$("$top/bench/build_reference.sh" "$ref" "$scratch" crypto crypto_bench)"
cmake --build "$build" --target crypto_bench >/dev/null

now="$build/bench/crypto_bench"
: >"$scratch/now.csv"
: >"$scratch/old.csv"
for ((i = 0; i < rounds; ++i)); do
  "$now" --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null | grep '^"BM_' >>"$scratch/now.csv"
  "$old" --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null | grep '^"BM_' >>"$scratch/old.csv"
done

echo "crypto_bench, median CPU time of $rounds rounds each, in turns: this tree ($(git -C "$top" rev-parse --short HEAD)) against $(git -C "$top" rev-parse --short "$ref")"
awk -F, '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  FNR == 1 { file++ }
  { name = $1; gsub(/"/, "", name); cpu = $4 * ($5 == "ms" ? 1e6 : $5 == "us" ? 1e3 : 1)
    if (!(name in seen)) { seen[name] = 1; order[++count] = name }
    t[file, name] = t[file, name] " " cpu }
  END {
    printf "%-28s %14s %14s %8s\n", "benchmark", "now (ns)", "before (ns)", "ratio"
    for (k = 1; k <= count; ++k) {
      name = order[k]; a = median(t[1, name]); b = median(t[2, name])
      printf "%-28s %14.0f %14.0f %8.3f\n", name, a, b, (b > 0 ? a / b : 0)
    }
  }' "$scratch/now.csv" "$scratch/old.csv"
