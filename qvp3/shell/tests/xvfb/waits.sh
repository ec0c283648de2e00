# Shared by the scripts that drive the real program under xvfb-run (sourced):
# waits for the event they need, with limits generous enough for a loaded
# machine, and the way out through the File menu.

# wait_for <tenths of a second> <command>: polls the command (a shell text)
# until it succeeds; false when the time is up.
wait_for() {
  waits_limit=$1 waits_tick=0
  shift
  while [ "$waits_tick" -lt "$waits_limit" ]; do
    eval "$1" && return 0
    sleep 0.1
    waits_tick=$((waits_tick + 1))
  done
  return 1
}
alive() { kill -0 "$1" 2> /dev/null; }
# The visible windows of a process.
visible() { xdotool search --onlyvisible --pid "$1" 2> /dev/null | wc -l; }

# quit_through_menu <pid> <window>: Alt+F, then E&xit. A key that reached the
# window before it had the keyboard is lost, so the menu is asked for again
# until it shows (a window beside the main window). True once the process
# has ended.
quit_through_menu() {
  quitting=$1
  for attempt in 1 2 3 4 5; do
    xdotool windowactivate --sync "$2" 2> /dev/null || xdotool windowfocus "$2"
    xdotool key --clearmodifiers alt+f
    if wait_for 200 '[ "$(visible $quitting)" -gt 1 ]'; then
      xdotool key x
      wait_for 600 '! alive $quitting' && return 0
    else
      # A menu bar left in its keyboard mode takes the next Alt+F as leaving it.
      xdotool key Escape
    fi
    alive "$quitting" || return 0
  done
  ! alive "$quitting"
}
