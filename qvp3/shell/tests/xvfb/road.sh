#!/bin/bash
# Runs inside xvfb-run: drives the real qvp3 through a road of a person's
# steps with xdotool (keys, and clicks where a control has no key), waits at
# each stop for what it is waiting for (a window, a file, what a control
# shows), never for a fixed time, and leaves a screenshot of each stop.
# Prints "stop <name>" at each stop, "fail: <why>" when the road breaks off,
# and "exit=<code>" of the program when it quit.
# What it clicks it finds where the program says it is (QVP3_PLACES): a
# control by its name, a row of a list by its number or its text; fonts and
# styles move them, the names stay. The short road ("short") leaves out the
# second MIDI run and the WAV files, which add no other kind of click.
# Usage: road.sh <program> <project> <screen grab> <screenshot folder> <folder of the user's files> [<screenshot name> [short]]
program=$1 project=$2 grab=$3 shots=$4 mine=$5 name=${6:-road} length=${7:-full}
folder=$(dirname "$project")
log="$shots/$name.log"
places="$(dirname "$mine")/$name-places"
stop_no=0

QVP3_PLACES="$places" "$program" "$project" > "$log" 2>&1 &
pid=$!

shot() {
  stop_no=$((stop_no + 1))
  "$grab" "$shots/$name-$(printf %02d "$stop_no")-$1.png" > /dev/null 2>&1
}

fail() {
  echo "fail: $1"
  for w in $(windows); do echo "window $w: $(xdotool getwindowname "$w") $(xdotool getwindowgeometry "$w" | tr -s '\n ' ' ')"; done
  [ -f "$places" ] && cp "$places" "$shots/$name-places.txt" && echo "the program's last report: $shots/$name-places.txt"
  if kill -0 "$pid" 2> /dev/null; then
    shot "fail"
    kill "$pid"
    wait "$pid"
    echo "program: still running, ended by the road"
  else
    wait "$pid"
    code=$?
    [ "$code" -gt 128 ] && echo "program: ended by signal $((code - 128))" || echo "program: ended with $code"
  fi
  tail -n 20 "$log"
  exit 1
}

stop() {
  echo "stop $1"
  echo "  at ${SECONDS} s"
  shot "$1"
}

# wait_for <seconds> <what> <command...>: polls the command until it
# succeeds; fails the road when the program ends, when a box comes up that
# the road does not wait for (boxes=expected lets them be), or when the
# time is up.
boxes=unexpected
wait_for() {
  limit=$(( $1 * 10 )) what=$2
  shift 2
  i=0
  while ! "$@" > /dev/null 2>&1; do
    kill -0 "$pid" 2> /dev/null || fail "the program ended while waiting for $what"
    if [ "$boxes" = unexpected ] && dialog > /dev/null; then
      fail "a box came up while waiting for $what (see the screenshot)"
    fi
    i=$((i + 1))
    [ "$i" -le "$limit" ] || fail "waited $((limit / 10)) s in vain for $what"
    sleep 0.1
  done
}

# The program's visible windows, the main window first.
windows() { xdotool search --onlyvisible --pid "$pid" 2> /dev/null; }
# The main window, once it shows the project (the splash comes before it).
main_window() {
  w=$(xdotool search --onlyvisible --name '^qvp3 - .*Sample' 2> /dev/null | head -n 1)
  [ -n "$w" ] && echo "$w"
}
# A visible window of the program other than the main window (a dialog or a box).
dialog() {
  for w in $(windows); do
    [ "$w" = "$main" ] || { echo "$w"; return 0; }
  done
  return 1
}
no_dialog() { ! dialog > /dev/null; }
focus() { xdotool windowfocus --sync "$1" 2> /dev/null || xdotool windowfocus "$1"; }
key() { xdotool key --clearmodifiers "$@"; }
# The program's report of a control or a row of the main window, by its
# name: "<x> <y> <width> <height> <marks> <text>" (marks: e enabled, f focus,
# s selected, c checked).
place() {
  [ -f "$places" ] && awk -v w="$main" -v n="$1" '
    $1 == w && $2 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print; found = 1; exit }
    END { exit !found }' "$places"
}
marks() { place "$1" | cut -d' ' -f5; }
text_of() { place "$1" | cut -d' ' -f6-; }
has_mark() { marks "$1" | grep -q "$2"; }
lacks_mark() { place "$1" > /dev/null && ! has_mark "$1" "$2"; }
# The name of the row of a list (by the list's name) that shows a text.
row_showing() {
  [ -f "$places" ] && awk -v w="$main" -v n="$1:" -v t="$2" '
    $1 == w && index($2, n) == 1 {
      shown = $8
      for (i = 9; i <= NF; i++) shown = shown " " $i
      if (shown == t) { print $2; found = 1; exit }
    }
    END { exit !found }' "$places"
}
# Clicks the middle of a control or row where the program reports it. The
# move is not waited for (--sync): a pointer that is there already (the run
# button pressed a second time) sends no motion, and xdotool then waited 15 s
# in vain; the X server takes the move before the click either way.
click_on() {
  read -r x y w h _ <<< "$(place "$1")"
  [ -n "$h" ] || fail "the program does not report $1"
  xdotool mousemove --window "$main" $((x + w / 2)) $((y + h / 2)) click 1
}
# The program has reported its window since the last mark.
fresh() { newer "$places" "$moment"; }
newer() { [ -f "$1" ] && [ "$1" -nt "$2" ]; }
all_newer() {
  than=$1
  shift
  for f in "$@"; do newer "$f" "$than" || return 1; done
}

# A dialog or box of the program comes up; its window.
wait_dialog() {
  boxes=expected
  wait_for "$1" "$2" dialog
  box=$(dialog)
  focus "$box"
}
# The keys go to the main window once a dialog has gone (no window manager
# gives the focus back).
to_main() {
  wait_for 30 "${1:-the dialog} to close" no_dialog
  boxes=unexpected
  focus "$main"
}
# Adds a file through the file chooser of File > Add files (Ctrl+I).
add_file() {
  key ctrl+i
  wait_dialog 30 "file chooser"
  xdotool type --delay 5 "$1"
  key Return
  to_main "the file chooser"
  wait_for 60 "$(basename "$1") in the project folder" test -f "$folder/$(basename "$1")"
}
# Presses the step's run button (40077), which shows Start; what it shows
# then is the text the button goes back to when the job has ended.
press_run() {
  wait_for 30 "the run button" has_mark 40077 e
  idle=$(text_of 40077)
  click_on 40077
}
# The job has ended: its button shows Start again, in a report made after
# the job's files were there (before the job's end the button shows Cancel).
run_idle() { fresh && [ "$(text_of 40077)" = "$idle" ]; }
wait_run_ended() {
  mark
  wait_for 60 "the end of the $1" run_idle
}
wave_done() {
  for f in "$@"; do
    [ -f "$f" ] || return 1
    size=$(stat -c %s "$f")
    riff=$(od -An -tu4 -j4 -N4 "$f" | tr -d ' ')
    [ "$riff" = $((size - 8)) ] || return 1
  done
}
# A moment to compare files with.
moment="$mine/.road-moment"
mark() { touch "$moment"; }
midis="$folder/canon.xml_qvpcnv.mid $folder/piano.xml_qvpcnv.mid $folder/two_hands_qvpcnv.mid $folder/etude.xml_qvpcnv.mid $folder/duet_qvpcnv.mid"
waves=$(echo "$midis" | sed 's/\.mid/.wav/g')

# --- start: the sample project in the main window (after the splash)
boxes=expected
wait_for 60 "the main window" main_window
main=$(main_window)
wait_for 30 "the splash to go" no_dialog
boxes=unexpected
focus "$main"
stop "start"

# --- a score and a MIDI file of the user's, through the file chooser; the
# second goes in after the first and is the current file then
add_file "$mine/etude.xml"
add_file "$mine/duet.mid"
stop "added"

# --- the staves page (step 2) shows the MIDI file: its left hand off; then
# the score chosen in the list, and its first staff off on the page.
key alt+2
wait_for 30 "the staves page" place stepPage1
wait_for 30 "the MIDI file's second track, on" has_mark 2000:0.1/check c
midi_root=$(text_of 2000:0)
click_on 2000:0.1/check
wait_for 30 "the MIDI file's second track to go off" lacks_mark 2000:0.1 c
wait_for 30 "the score in the file list" row_showing 1003 etude.xml
click_on "$(row_showing 1003 etude.xml)"
score_shown() { place 2000:0 > /dev/null && [ "$(text_of 2000:0)" != "$midi_root" ]; }
wait_for 30 "the score on the staves page" score_shown
wait_for 30 "the score's first staff, on" has_mark 2000:0.0/check c
click_on 2000:0.0/check
wait_for 30 "the score's first staff to go off" lacks_mark 2000:0.0 c
mark
key ctrl+s
wait_for 30 "the project saved" newer "$project" "$moment"
stop "voices"

# --- the MIDI files (step 14), twice; the second time every file exists,
# and each "replace it?" is answered Yes in its box
key alt+9 ctrl+Next ctrl+Next ctrl+Next ctrl+Next ctrl+Next
wait_for 30 "the MIDI step" place stepPage13
stop "midi-step"
mark
press_run
wait_for 90 "the MIDI files" all_newer "$moment" $midis
wait_run_ended "MIDI step"
stop "midi-written"
if [ "$length" = full ]; then
  mark
  press_run
  for n in 1 2 3 4 5; do
    wait_dialog 60 "question $n of 5 to replace a MIDI file"
    stop "replace-$n"
    key y
    to_main "the box answered Yes"
  done
  wait_for 60 "the MIDI files written again" all_newer "$moment" $midis
  wait_run_ended "second MIDI step"
  stop "midi-again"

  # --- the WAV files (step 16)
  key ctrl+Next ctrl+Next
  wait_for 30 "the WAV step" place stepPage15
  stop "wave-step"
  press_run
  wait_for 150 "the WAV files" wave_done $waves
  wait_run_ended "WAV step"
  stop "waves-written"
fi

# --- the project closed (its changes saved when it asks), and opened again
# from the recent list in File
closed() { ! xdotool getwindowname "$main" | grep -q Sample; }
closed_or_asked() { closed || dialog; }
key alt+f Right Right Right c
boxes=expected
wait_for 30 "the project to close" closed_or_asked
if dialog > /dev/null; then
  box=$(dialog)
  focus "$box"
  stop "save-question"
  key y
  to_main "the save question"
fi
boxes=unexpected
wait_for 30 "the project to close" closed
stop "closed"
key alt+f 1
wait_for 30 "the project from the recent list" sh -c "xdotool getwindowname $main | grep -q Sample"
stop "reopened"

# --- quit
key ctrl+q
i=0
while kill -0 "$pid" 2> /dev/null; do
  i=$((i + 1))
  [ "$i" -le 300 ] || fail "the program did not quit within 30 s"
  # A project just opened has nothing to save: no question.
  dialog > /dev/null && fail "a box came up while quitting (see the screenshot)"
  sleep 0.1
done
wait "$pid"
echo "exit=$?"
