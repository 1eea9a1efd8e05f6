#!/usr/bin/env bash
# Builds one benchmark of this tree against an earlier commit of the libraries, for the
# runners that measure before and after in one run: the commit is unpacked with `git archive`
# into SCRATCH/src (nothing in the repository changes), this tree's bench/FOLDER is copied over
# its own, and only TARGET is built. Prints the path of the built program.
#   build_reference.sh COMMIT SCRATCH FOLDER TARGET
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
ref="$(git -C "$top" rev-parse --verify "$1^{commit}")"
scratch="$2" folder="$3" target="$4"
mkdir -p "$scratch/src"
git -C "$top" archive "$ref" | tar -x -C "$scratch/src"
rm -rf "$scratch/src/bench/$folder"
cp -r "$top/bench/$folder" "$scratch/src/bench/$folder"
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$scratch/build" --target "$target" >/dev/null
echo "$scratch/build/bench/$target"
