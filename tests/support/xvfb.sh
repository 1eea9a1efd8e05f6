# Sourced by the window tests: a private Xvfb display, and what the screen shows.
#
# xvfb_work <mktemp template>: makes the work folder and sets `work`; on exit the program
#   under test (its pid in `ppid`, when set) is killed, Xvfb ends and the folder is removed.
# start_xvfb <work-dir> <WxHxD>: starts Xvfb on a free display number (it reports the number
#   itself), sets xpid and exports DISPLAY; ends the script with FAIL when it does not come up.
# screen_colours <work-dir>: takes a screenshot into <work-dir>/screen.png and prints the number
#   of distinct colours on it (0 when no screenshot could be taken).

xvfb_work() {
  work="$(mktemp -d "$1")"
  xpid=""
  ppid=""
  trap xvfb_cleanup EXIT
}

xvfb_cleanup() {
  [ -n "${ppid:-}" ] && kill -KILL "$ppid" 2>/dev/null
  [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}

start_xvfb() {
  local work="$1" geometry="$2"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -br 3>"$work/display" 2>"$work/xvfb.log" &
  xpid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$work/display")"
}

screen_colours() {
  local work="$1"
  xwd -root -silent >"$work/screen.xwd" 2>/dev/null &&
    convert "xwd:$work/screen.xwd" "$work/screen.png" 2>/dev/null &&
    convert "$work/screen.png" -format '%k' info: 2>/dev/null || echo 0
}
