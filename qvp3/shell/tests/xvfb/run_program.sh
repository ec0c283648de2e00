#!/bin/sh
# Runs inside xvfb-run: starts qvp3 with a project, waits for its main window,
# takes a screenshot, and quits through the File menu (Alt+F, then E&xit).
# Prints "exit=<code>" of the program at the end.
# Every wait is for the event it needs, with a limit generous enough for a
# loaded machine (the test's own limit is 270 s).
program=$1 project=$2 grab=$3 shot=$4
places="$shot.places"
rm -f "$places"
QVP3_PLACES="$places" "$program" "$project" > "$shot.log" 2>&1 &
pid=$!
# Waits up to $1 tenths of a second for the command "$2" to succeed.
wait_for() {
  limit=$1
  shift
  i=0
  while [ "$i" -lt "$limit" ]; do
    eval "$1" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
# The program reports its controls from its event loop: its window is drawn by
# then and the splash window (with the same title) is gone or going.
wait_for 1200 '[ -s "$places" ]'
# The splash has gone once the main window is the program's only one.
wait_for 600 '[ "$(visible)" -eq 1 ]'
window=""
find_window() {
  window=$(xdotool search --onlyvisible --name '^qvp3' 2>/dev/null | tail -n 1)
  # A window that closes under us (the splash) takes no focus: look again.
  [ -n "$window" ] && xdotool windowfocus "$window" 2>/dev/null && return 0
  window=""
  return 1
}
if ! wait_for 600 find_window; then
  echo "no window"; kill "$pid" 2>/dev/null; wait "$pid"; exit 1
fi
"$grab" "$shot"
# Alt+F opens the File menu once the window has the keyboard: a key that
# reached the window before it had it is lost, so the menu is asked for again
# until it shows (a window beside the main window), then E&xit is chosen.
for attempt in 1 2 3 4 5; do
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --clearmodifiers alt+f
  if wait_for 200 '[ "$(visible)" -gt 1 ]'; then
    xdotool key x
    wait_for 600 '! kill -0 "$pid" 2>/dev/null' && break
  else
    # A menu bar left in its keyboard mode takes the next Alt+F as leaving it.
    xdotool key Escape
  fi
  kill -0 "$pid" 2>/dev/null || break
done
if kill -0 "$pid" 2>/dev/null; then
  echo "still running"; kill "$pid"; wait "$pid"; exit 1
fi
wait "$pid"
echo "exit=$?"
