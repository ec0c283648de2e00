#!/bin/sh
# Runs inside xvfb-run: starts qvp3 with a project, waits for its main window,
# takes a screenshot, and quits through the File menu (Alt+F, then E&xit).
# Prints "exit=<code>" of the program at the end.
program=$1 project=$2 grab=$3 shot=$4
places="$shot.places"
rm -f "$places"
QVP3_PLACES="$places" "$program" "$project" > "$shot.log" 2>&1 &
pid=$!
window=""
for i in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^qvp3' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "no window"; kill "$pid" 2>/dev/null; wait "$pid"; exit 1
fi
# The program reports its controls from its event loop: the window is drawn by then.
for i in $(seq 1 100); do
  [ -s "$places" ] && break
  sleep 0.1
done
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
