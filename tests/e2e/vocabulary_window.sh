#!/usr/bin/env bash
# End to end: the vocabulary window, opened from the capsule's menu, adds an entry typed into
# its editor (after a refused empty save); vocabulary.json then holds it and the next dictated
# turn comes back corrected by it (the fake provider says "mick allister", the program prints
# "McAllister").
#
# Usage: vocabulary_window.sh PROGRAM FAKE_PROVIDER
# With SCREENSHOTS=<folder> it also saves the window and the editor there.
# Exit 77 (skipped) without a display or the audio and X tools it needs.
set -u
program=$1
provider=$2
said="Email mick allister today."
expected="Email McAllister today."


fail_logs=(app.err provider.out data/vocabulary.json)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool perl

# shot NAME WINDOW: a picture of the window when SCREENSHOTS names a folder.
shot() {
  [ -n "${SCREENSHOTS:-}" ] || return 0
  sleep 0.5
  import -window "$2" "$SCREENSHOTS/$1.png" || fail "could not take $1"
}

# click_in WINDOW X Y: a left click at a point of the window.
click_in() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3))
  sleep 0.2
  xdotool click 1
}

start_null_microphone
start_fake_provider "$provider" "$said"
play_tone 60
start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

# The capsule's menu: "Listen", "Look", "Polish", "Vocabulary…"; chosen with the keyboard.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
xdotool search --sync --onlyvisible --limit 1 --name '^capsule_menu$' >/dev/null || fail "no menu"
sleep 0.3
xdotool key Down Down Down Down Return
vocabulary=$(xdotool search --sync --onlyvisible --limit 1 --name '^Sonavel Vocabulary$') ||
  fail "no vocabulary window"
sleep 0.5

# Add… sits 116 points from the right edge, in the row 124 points above the bottom.
eval "$(xdotool getwindowgeometry --shell "$vocabulary")"
click_in "$vocabulary" $((WIDTH - 116 + 44)) $((HEIGHT - 124 + 14))
editor=$(xdotool search --sync --onlyvisible --limit 1 --name '^Add vocabulary entry$') ||
  fail "no editor"
sleep 0.5

# An empty preferred form is refused and the editor stays.
xdotool key Return
sleep 0.5
xdotool search --onlyvisible --name '^Add vocabulary entry$' >/dev/null || fail "editor closed"
[ ! -e "$work/data/vocabulary.json" ] || fail "an empty entry was saved"
shot vocabulary-editor-error "$editor"

click_in "$editor" 120 174                     # the preferred-form field
xdotool type --delay 40 "McAllister"
click_in "$editor" 120 246                     # the spoken-forms field
xdotool type --delay 40 "mick allister, mac allister"
sleep 0.3
xdotool key Return
wait_for 10 grep -q '"McAllister"' "$work/data/vocabulary.json" 2>/dev/null ||
  fail "vocabulary.json did not get the entry"
grep -q '"mac allister"' "$work/data/vocabulary.json" || fail "the spoken forms are missing"
wait_for 5 sh -c "! xdotool search --onlyvisible --name '^Add vocabulary entry$' >/dev/null" ||
  fail "the editor stayed open"
shot vocabulary-window "$vocabulary"

# The next turn is corrected by the new entry.
dictate_from_capsule "$expected"
stop_program
echo "PASS"
