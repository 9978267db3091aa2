#!/usr/bin/env bash
# Measures the running program (not a test): the time from the provider sending a completed
# transcript to the text appearing in a focused Tk entry, over TURNS turns (default 50),
# each dictated by holding F13. Prints the median and the 95th percentile in milliseconds.
# Both ends are wall-clock stamps on this machine: the fake provider's as it sends the event,
# the entry's from a trace on its text variable.
#
# Usage: scripts/measure-insertion.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs pulseaudio, pactl, paplay, xdotool, xmodmap, wish, perl; Xvfb when DISPLAY is unset.
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
turns=${TURNS:-50}
transcript="Measured insertion."

display_number=96
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl paplay xdotool xmodmap wish perl
xmodmap -e "keycode 191 = F13"

start_null_microphone
start_fake_provider "$provider" "$transcript" --stamp-completed 1
play_tone $((turns * 4 + 30))
paste=1 start_program "$program" "sk-measure-0123456789abcdefghij"

# The entry stamps every text that lands, then empties itself for the next turn.
cat >"$work/entry.tcl" <<'TCL'
wm geometry . 400x40+50+300
set log [open [lindex $argv 0] w]
entry .e -width 40 -textvariable text
pack .e -fill x
proc landed {args} {
  if {$::text eq ""} return
  puts $::log "[expr {[clock microseconds] / 1000.0}] $::text"; flush $::log
  after 200 {set ::text ""}
}
trace add variable text write landed
after 300 { focus -force .e; update; puts ready; flush stdout }
TCL
wish "$work/entry.tcl" "$work/landed.txt" >"$work/entry.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q ready "$work/entry.out" || fail "the entry did not come up"
sleep 1

texts_landed() { [ "$(grep -c . "$work/landed.txt")" -ge "$1" ]; }
for ((turn = 1; turn <= turns; turn++)); do
  hold_f13_turn "$turn" texts_landed
  sleep 0.5
done

grep '^completed ' "$work/provider.out" | awk '{print $2}' >"$work/sent"
awk '{print $1}' "$work/landed.txt" >"$work/landed"
print_delays "$turns" "text in the Tk entry"
