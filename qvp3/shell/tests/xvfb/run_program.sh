#!/bin/sh
# Runs inside xvfb-run: starts qvp3 with a project, waits for its main window,
# takes a screenshot, and quits through the File menu (Alt+F, then E&xit).
# Prints "exit=<code>" of the program at the end.
program=$1 project=$2 grab=$3 shot=$4
. "$(dirname "$0")/waits.sh"
places="$shot.places"
rm -f "$places"
QVP3_PLACES="$places" "$program" "$project" > "$shot.log" 2>&1 &
pid=$!
# The program reports its controls from its event loop: its window is drawn by
# then and the splash window (with the same title) is gone or going.
wait_for 1200 '[ -s "$places" ] || ! alive $pid'
# The splash has gone once the main window is the program's only one.
wait_for 600 '[ "$(visible $pid)" -eq 1 ] || ! alive $pid'
window=""
find_window() {
  window=$(xdotool search --onlyvisible --name '^qvp3' 2>/dev/null | tail -n 1)
  # A window that closes under us (the splash) takes no focus: look again.
  [ -n "$window" ] && xdotool windowfocus "$window" 2>/dev/null && return 0
  window=""
  return 1
}
if ! wait_for 600 'find_window || ! alive $pid' || [ -z "$window" ]; then
  echo "no window"; kill "$pid" 2>/dev/null; wait "$pid"; exit 1
fi
"$grab" "$shot"
if ! quit_through_menu "$pid" "$window"; then
  echo "still running"; kill "$pid"; wait "$pid"; exit 1
fi
wait "$pid"
echo "exit=$?"
