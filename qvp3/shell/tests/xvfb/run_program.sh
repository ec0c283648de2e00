#!/bin/sh
# Runs inside xvfb-run: starts qvp3 with a project, waits for its main window,
# takes a screenshot, and quits through the File menu (Alt+F, then E&xit).
# Prints "exit=<code>" of the program at the end.
program=$1 project=$2 grab=$3 shot=$4
places="$shot.places"
rm -f "$places"
QVP3_PLACES="$places" "$program" "$project" > "$shot.log" 2>&1 &
pid=$!
# The program reports its controls from its event loop: its window is drawn by
# then and the splash window (with the same title) is gone or going.
for i in $(seq 1 150); do
  [ -s "$places" ] && break
  sleep 0.1
done
window=""
for i in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^qvp3' 2>/dev/null | tail -n 1)
  # A window that closes under us (the splash) takes no focus: look again.
  [ -n "$window" ] && xdotool windowfocus "$window" 2>/dev/null && break
  window=""
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window"; kill "$pid" 2>/dev/null; wait "$pid"; exit 1
fi
"$grab" "$shot"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers alt+f
# The File menu is open once the program shows a window beside the main window.
for i in $(seq 1 50); do
  [ "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)" -gt 1 ] && break
  sleep 0.1
done
xdotool key x
for i in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "still running"; kill "$pid"; wait "$pid"; exit 1
fi
wait "$pid"
echo "exit=$?"
