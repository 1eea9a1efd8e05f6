#!/usr/bin/env bash
# The engine thread's CPU per answer in the result processing, before and after: builds
# result_cpu_bench.cpp of this tree against an earlier revision of the engine (exported with
# git archive into a scratch folder, so the repository is not touched) and against this tree,
# runs the two in turn three times each and prints both medians and their ratio.
#   run_result_cpu_compare.sh [earlier revision (default: rooms-layout)] [build folder of this
#                             tree (default: build)] [answers (default 200000)] [passes (5)]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
rev="${1:-rooms-layout}"
build="${2:-$top/build}"
answers="${3:-200000}"
passes="${4:-5}"
scratch="$(mktemp -d /tmp/kv-resultcpu.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
git -C "$top" archive "$rev" | tar -x -C "$scratch"
cp "$top/bench/results/result_cpu_bench.cpp" "$scratch/bench/results/"
if ! grep -q result_cpu_bench "$scratch/bench/results/CMakeLists.txt"; then
  cat >>"$scratch/bench/results/CMakeLists.txt" <<'CMAKE'
add_executable(result_cpu_bench result_cpu_bench.cpp)
target_link_libraries(result_cpu_bench PRIVATE kv_engine_results kv_platform)
set_target_properties(result_cpu_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
CMAKE
fi
cmake -S "$scratch" -B "$scratch/build" -G Ninja >/dev/null
cmake --build "$scratch/build" --target result_cpu_bench >/dev/null
cmake --build "$build" --target result_cpu_bench >/dev/null
figure() { sed -n 's/^result processing: \([0-9.]*\) us.*/\1/p'; }
before=() after=()
for i in 1 2 3; do
  b="$("$scratch/build/bench/result_cpu_bench" "$answers" "$passes")"
  a="$("$build/bench/result_cpu_bench" "$answers" "$passes")"
  echo "before ($rev): $b"
  echo "after:          $a"
  before+=("$(figure <<<"$b")")
  after+=("$(figure <<<"$a")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
mb="$(median "${before[@]}")"
ma="$(median "${after[@]}")"
awk -v b="$mb" -v a="$ma" -v rev="$rev" 'BEGIN {
  printf "median CPU per answer: before (%s) %.3f us, after %.3f us; after/before %.2f\n", rev, b, a, a / b }'
