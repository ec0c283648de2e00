#!/bin/sh
# Runs inside xvfb-run: the whole hand-over of an update. The program starts;
# its check at start-up finds a newer build on the test's server and asks
# whether to download it and whether to install it: every box is answered
# Yes until the program ends. Its updater then installs the build and starts
# the program again; that one finds nothing newer (the server now offers the
# build it has) and is quit through its File menu.
# Prints "first exit=<code>", "restarted", and "second ended" on the way,
# "fail: <why>" when the chain breaks off. Every wait is for the event it
# needs, with a limit generous enough for a loaded machine.
# Usage: update_chain.sh <program> <project> <screen grab> <screenshot> <the server's uplift.ini>
program=$1 project=$2 grab=$3 shot=$4 description=$5
. "$(dirname "$0")/waits.sh"
places="$shot.places"
rm -f "$places"
QVP3_PLACES="$places" "$program" "$project" > "$shot.log" 2>&1 &
pid=$!

fail() {
  echo "fail: $1"
  tail -n 20 "$shot.log"
  kill "$pid" 2> /dev/null
  [ -n "$again" ] && kill "$again" 2> /dev/null
  exit 1
}

wait_for 600 '[ -s "$places" ] || ! alive $pid' || fail "the program never showed its window"
# Each question of the check is answered Yes (its default button) as it
# comes, until the program ends for its updater. A question is a message box:
# a window the program reports without a name of its own ("window"); the
# notices of the search and the download have names and are left alone.
question() { [ -f "$places" ] && awk '$2 == "window" { print $1; found = 1; exit } END { exit !found }' "$places"; }
i=0
while alive "$pid"; do
  [ "$i" -lt 1500 ] || fail "the program did not end for its updater"
  if box=$(question); then
    xdotool windowfocus --sync "$box" 2> /dev/null || xdotool windowfocus "$box" 2> /dev/null
    xdotool key --clearmodifiers Return
    # Answered once it is gone from the program's report (or the program ended).
    wait_for 300 '! question > /dev/null || ! alive $pid'
  fi
  sleep 0.1
  i=$((i + 1))
done
wait "$pid"
echo "first exit=$?"
# The update is out: the server offers the build that is now installed.
sed -i 's/^Version=.*/Version=3.0-57\r/' "$description"
rm -f "$places"
# The updater starts the program again, which reports its main window once more.
main_window() { [ -f "$places" ] && awk '$2 == "QVP3MAIN" { print $1; found = 1; exit } END { exit !found }' "$places"; }
wait_for 600 'main_window > /dev/null' || fail "the program was not started again"
window=$(main_window)
wait_for 100 'again=$(xdotool getwindowpid "$window" 2> /dev/null)' || fail "the restarted program's window has no process"
echo "restarted"
"$grab" "$shot"
# Started without a project, it greets the user first: the welcome dialog
# comes up beside the main window and is left with Escape.
wait_for 300 '[ "$(visible $again)" -gt 1 ]'
for attempt in 1 2 3; do
  [ "$(visible $again)" -gt 1 ] || break
  for w in $(xdotool search --onlyvisible --pid "$again" 2> /dev/null); do
    [ "$w" = "$window" ] && continue
    xdotool windowfocus --sync "$w" 2> /dev/null || xdotool windowfocus "$w" 2> /dev/null
    xdotool key --clearmodifiers Escape
  done
  wait_for 100 '[ "$(visible $again)" -eq 1 ]'
done
quit_through_menu "$again" "$window"
if alive "$again"; then
  for w in $(xdotool search --onlyvisible --pid "$again" 2> /dev/null); do echo "window $w: $(xdotool getwindowname "$w")"; done
  cp "$places" "$shot.places-again" 2> /dev/null
  fail "the restarted program did not quit"
fi
echo "second ended"
