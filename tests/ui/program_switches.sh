#!/usr/bin/env bash
# Every program answers --help and --version on standard output with exit code 0 and starts
# nothing; wrong arguments print the usage on standard error with exit code 2; without a
# display a program whose work needs a window says so and ends with 1 instead of waiting.
#   program_switches.sh <KVarlon> <K_Varlon> <Prepwiz> <Swaptext> <Dirpick>
set -uo pipefail
work="$(mktemp -d /tmp/program_switches_XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset DISPLAY
# Copies in a folder of their own: a program that started would leave its logs there.
for p in "$@"; do cp "$p" "$work/"; done
cd "$work" || exit 1

# run NAME EXPECTED-CODE ARGS...: runs $work/NAME with a time limit; out.txt and err.txt.
run() {
  local name="$1" want="$2" rc
  shift 2
  timeout 10 "$work/$name" "$@" >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  [ "$rc" = "$want" ] || { cat "$work/err.txt" >&2; fail "$name $*: exit code $rc, not $want"; }
}

for name in KVarlon K_Varlon Prepwiz Swaptext Dirpick; do
  run "$name" 0 --help
  grep -q "^usage: $name" "$work/out.txt" || fail "$name --help: $(cat "$work/out.txt")"
  [ -s "$work/err.txt" ] && fail "$name --help wrote to standard error: $(cat "$work/err.txt")"
  run "$name" 0 --version
  grep -qx "$name [0-9][0-9.]*" "$work/out.txt" || fail "$name --version: $(cat "$work/out.txt")"
done
# Nothing started: no log, no settings file, no crash report.
leftovers="$(ls "$work" | grep -v -x -e KVarlon -e K_Varlon -e Prepwiz -e Swaptext -e Dirpick \
  -e out.txt -e err.txt)"
[ -z "$leftovers" ] || fail "--help or --version left: $leftovers"

# Wrong arguments: the usage on standard error, exit code 2.
while read -r name args; do
  # shellcheck disable=SC2086
  run "$name" 2 $args
  grep -q "^usage: $name" "$work/err.txt" || fail "$name $args: $(cat "$work/err.txt")"
done <<'CASES'
KVarlon --bogus
K_Varlon START
K_Varlon UNINSTALL --user=root
Prepwiz
Swaptext a b
Swaptext a b c d e
Dirpick extra
CASES

# Without a display: the window's work is refused at once, with the reason.
echo '[Database]' >"$work/pelrix.ini"
for cmd in "Prepwiz $work/pelrix.ini" "Swaptext" "Dirpick"; do
  name="${cmd%% *}"
  args="${cmd#"$name"}"
  # shellcheck disable=SC2086
  run "$name" 1 $args
  grep -q "needs a display" "$work/err.txt" || fail "$cmd: $(cat "$work/err.txt")"
done

# Swaptext on a folder that does not exist: a message and exit code 1.
run Swaptext 1 '*.conf' "$work/no-such-folder" old new
grep -q "no-such-folder does not exist" "$work/err.txt" || fail "missing folder: $(cat "$work/err.txt")"
echo ok
