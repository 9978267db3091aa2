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

start_null_microphone
start_fake_provider "$provider" "$said"
play_tone 60
start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

open_vocabulary_window
open_vocabulary_editor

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
