#!/usr/bin/env bash
# Measures the running program (not a test): whether the user's clipboard outlives the
# program. Each run copies a text with xclip, dictates one turn into a Tk entry (the program
# takes the clipboard for the paste and then serves the user's text again), quits the program
# with SIGTERM and reads the clipboard afterwards. Runs with no clipboard manager and with each
# MANAGERS entry that is installed (default "xfce4-clipman parcellite"); RUNS runs each (3).
#
# Usage: scripts/measure-clipboard-exit.sh [PROGRAM [FAKE_PROVIDER]]
# Needs pulseaudio, pactl, paplay, xdotool, xmodmap, xclip, wish, perl; Xvfb when DISPLAY is
# unset.
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
runs=${RUNS:-3}

display_number=94
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl paplay xdotool xmodmap xclip wish perl
xmodmap -e "keycode 191 = F13"
start_null_microphone
play_tone 3600

cat >"$work/entry.tcl" <<'TCL'
wm geometry . 400x40+50+300
entry .e -width 40
pack .e -fill x
after 300 { focus -force .e; update; puts ready; flush stdout }
TCL
wish "$work/entry.tcl" >"$work/entry.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q ready "$work/entry.out" || fail "the entry did not come up"

clipboard_is() { [ "$(timeout 2 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# one_run: prints "kept" or "lost".
one_run() {
  printf 'user text %s' "$RANDOM" >"$work/user"
  xclip -selection clipboard -i <"$work/user"
  start_fake_provider "$provider" "The clipboard outlives the program."
  paste=1 start_program "$program" "sk-measure-0123456789abcdefghij"
  xdotool search --name '^entry' windowactivate 2>/dev/null
  hold_f13_turn 1 "landed"
  wait_for 5 clipboard_is "$(cat "$work/user")" || fail "the user's text did not come back"
  kill -TERM "$app"
  wait "$app" 2>/dev/null
  sleep 1
  if clipboard_is "$(cat "$work/user")"; then echo kept; else echo lost; fi
  kill "${pids[-2]}" 2>/dev/null
  wait "${pids[-2]}" 2>/dev/null
  unset 'pids[-1]' 'pids[-1]'
  rm -rf "$work/data"
}
landed() { grep -q '^\[brimble-dictate\] insert: ' "$work/app.err"; }

for manager in none ${MANAGERS:-xfce4-clipman parcellite}; do
  manager_pid=
  if [ "$manager" != none ]; then
    command -v "$manager" >/dev/null 2>&1 || { echo "$manager: not installed"; continue; }
    "$manager" >/dev/null 2>&1 &
    manager_pid=$!
    sleep 2
  fi
  kept=0
  for ((run = 1; run <= runs; run++)); do
    [ "$(one_run)" = kept ] && kept=$((kept + 1))
  done
  echo "$manager: the user's clipboard outlived the program in $kept of $runs runs"
  [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null
done
