#!/usr/bin/env bash
# Measures the running program (not a test): the time from the provider sending a completed
# transcript to the text appearing in a focused GTK 3 entry, over TURNS turns (default 30),
# each dictated by holding F13. Prints the median and the 95th percentile in milliseconds.
# ROUTE=accessibility (default) inserts through AT-SPI; ROUTE=clipboard starts the window
# without its accessibility bridge, so the program finds no field on the bus and pastes.
# Both ends are wall-clock stamps on this machine: the fake provider's as it sends the event,
# the window's as its entry changes.
#
# Usage: [ROUTE=clipboard] [TURNS=N] scripts/measure-gtk-insertion.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs pulseaudio, pactl, paplay, xdotool, xmodmap, dbus-daemon, python3-gi with GTK 3, perl;
# Xvfb when DISPLAY is unset.
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
turns=${TURNS:-30}
route=${ROUTE:-accessibility}
transcript="Measured insertion."

display_number=95
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl paplay xdotool xmodmap dbus-daemon perl
case "$route" in
  accessibility) no_bridge=0 ;;
  clipboard) no_bridge=1 ;;
  *) fail "ROUTE must be accessibility or clipboard" ;;
esac
xmodmap -e "keycode 191 = F13"

start_private_session_bus
start_null_microphone
start_fake_provider "$provider" "$transcript" --stamp-completed 1
play_tone $((turns * 4 + 30))
paste=1 start_program "$program" "sk-measure-0123456789abcdefghij"
if [ "$no_bridge" = 1 ]; then NO_AT_BRIDGE=1 start_gtk_fields; else start_gtk_fields; fi
gtk_command "focus entry"
sleep 1

texts_landed() { [ "$(grep -c ' entry ' "$work/landed.txt")" -ge "$1" ]; }
for ((turn = 1; turn <= turns; turn++)); do
  hold_f13_turn "$turn" texts_landed
  sleep 0.3
  gtk_command "set entry "
  sleep 0.2
done

taken=$(grep -c "^\[brimble-dictate\] insert: $route" "$work/app.err")
[ "$taken" -eq "$turns" ] || fail "$taken of $turns turns went through the $route route"
grep '^completed ' "$work/provider.out" | awk '{print $2}' >"$work/sent"
grep ' entry ' "$work/landed.txt" | awk '{print $1}' >"$work/landed"
print_delays "$turns" "text in the GTK entry ($route)"
