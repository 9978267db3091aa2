#!/usr/bin/env bash
# End to end: a first launch with no key anywhere leads through setup instead of stopping.
# The key card shows; a key the fake provider refuses gets the provider's category message
# and is stored nowhere; an accepted key moves the journey on; quitting at the permission
# card and launching again resumes there (activation.json); the practice dictation into the
# card's own field completes setup.
#
# The keyring is a private D-Bus session with gnome-keyring unlocked by a throw-away
# password; the accepted key must be found there afterwards, the refused one never. Should the
# store still fail to keep the key, the test fails after finishing the journey with the key
# handed over in OPENAI_API_KEY, as a user without a keyring would.
#
# Usage: first_run.sh PROGRAM FAKE_PROVIDER [SCREENSHOT_FOLDER]
# Exit 77 (skipped) without a display or the audio and X tools it needs.
set -u
program=$1
provider=$2
shots=${3:-}
good="sk-e2e-good-0123456789abcdefghij"
bad="sk-e2e-refused-0123456789abcdefgh"
transcript="Practice words."

fail_logs=(app.err app.out provider.out data/activation.json)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool xmodmap perl import \
  convert dbus-daemon dbus-send gnome-keyring-daemon secret-tool

xmodmap -e "keycode 191 = F13"  # absent from Xvfb's default keymap
start_null_microphone

start_private_keyring
start_fake_provider "$provider" "$transcript" --refuse-key "$bad"

export BRIMBLE_DICTATION_DATA="$work/data"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
unset OPENAI_API_KEY BRIMBLE_DICTATION_NO_PROMPT

launch() {
  : >"$work/app.err"
  "$program" --polish-mode off --no-listen-cue >"$work/app.out" 2>"$work/app.err" &
  app=$!
  pids+=($app)
}
# card TITLE: waits for the card window and sets `card` to it.
card() {
  card=
  wait_for 30 sh -c "xdotool search --onlyvisible --name '^$1\$' >/dev/null" ||
    fail "no card \"$1\""
  card=$(xdotool search --onlyvisible --name "^$1\$" | tail -n 1)
  sleep 0.4  # drawn and focused
}
gone() {
  wait_for 15 sh -c "! xdotool search --onlyvisible --name '^$1\$' >/dev/null" ||
    fail "card \"$1\" stayed"
}
shot() { [ -n "$shots" ] && import -window root "$shots/$1.png"; }
phase() { sed -n 's/.*"phase": "\([a-z_]*\)".*/\1/p' "$work/data/activation.json" 2>/dev/null; }
# click_left_of_primary: the button left of the card's primary, whose fill is the ink colour,
# found on a screenshot of a pixel row inside the pills and below their titles (which are
# drawn in ink on the other buttons). The button row is the card's last, or the one above
# when a long link has a row of its own under it.
click_left_of_primary() {
  eval "$(xdotool getwindowgeometry --shell "$card")"
  local above first middle row
  for above in 0 34; do
    middle=$((Y + HEIGHT - 24 - 14 - above)) row=$((Y + HEIGHT - 24 - 4 - above))
    import -window root -crop "${WIDTH}x1+${X}+${row}" -depth 8 "$work/row.txt"
    first=$(grep -i -m1 '#17211B' "$work/row.txt" | sed -n 's/^\([0-9]*\),.*/\1/p')
    [ -n "$first" ] && break
  done
  [ -n "$first" ] || fail "no primary button on the card"
  xdotool mousemove $((X + first - 8 - 20)) "$middle" click 1
}
ended() { wait_for 20 sh -c "! kill -0 $app 2>/dev/null"; }

# 1. No key anywhere: the key card, not an error.
launch
card "Connect your transcription route"
shot first-run-key-card
grep -q 'needs an OpenAI API key' "$work/app.err" && fail "stopped for want of a key"

# 2. A refused key: the category message, and nothing kept.
xdotool type --delay 5 "$bad"
xdotool key Return
card "The key is not ready yet"
shot first-run-validation-error
grep -q 'API key check: authentication' "$work/app.err" || fail "the refusal was not classified"
click_left_of_primary  # "Use another key"
card "Connect your transcription route"
shot first-run-key-card-refused
grep -rq "$bad" "$work/data" && fail "the refused key was written to the data folder"
[ -z "$(in_keyring)" ] || fail "something was stored for a refused key"
grep -q "$bad" "$work/app.err" && fail "the refused key was logged"

# 3. An accepted key moves the journey on (to the store, then to the capsule).
xdotool type --delay 5 "$good"
xdotool key Return
card "Your keyring may ask to be unlocked"
xdotool key Escape  # Continue
stored=1
if wait_for 10 sh -c "xdotool search --onlyvisible --name '^The keyring could not save the key\$' >/dev/null"; then
  stored=0
  card "The keyring could not save the key"
  xdotool key Escape  # Finish later
  ended || fail "setup postponed but the program kept running"
  grep -q 'Sonavel setup is incomplete. Reopen the app to continue.' "$work/app.err" ||
    fail "no setup-incomplete message"
  [ "$(phase)" = credentials_needed ] || fail "phase $(phase) after a failed store"
  export OPENAI_API_KEY="$good"
  launch
fi
[ "$stored" = 1 ] && { [ "$(in_keyring)" = "$good" ] || fail "the keyring does not hold the key"; }
grep -q "$good" "$work/app.err" && fail "the key was logged"
grep -rq "$good" "$work/data" && fail "the key was written to the data folder"

# 4. The permission card; quitting there and launching again resumes at it.
card "Allow Sonavel to work"
shot first-run-permissions
saved=$(phase)
case "$saved" in
  permissions_incomplete | ready_for_first_dictation) ;;
  *) fail "phase $saved at the permission card" ;;
esac
xdotool key Escape  # Finish later
gone "Allow Sonavel to work"
kill -INT "$app"
ended || fail "the program did not quit"
[ "$(phase)" = "$saved" ] || fail "phase $(phase) after quitting, $saved before"
launch
card "Allow Sonavel to work"
xdotool search --onlyvisible --name '^Connect your transcription route$' >/dev/null &&
  fail "the key card came back"

# 5. The practice dictation into the card's field completes setup.
xdotool key Return  # "Practice first dictation" (or "Check again" when something is missing)
if ! wait_for 5 sh -c "xdotool search --onlyvisible --name '^Test dictation\$' >/dev/null"; then
  card "Allow Sonavel to work"
  click_left_of_primary  # "Practice with fallback"
fi
card "Test dictation"
[ "$(phase)" = waiting_for_first_insertion ] || fail "phase $(phase) at the practice card"
eval "$(xdotool getwindowgeometry --shell "$card")"
wait_for 30 grep -q '^\[brimble-dictate\] ready: ' "$work/app.err" || fail "no connection to the provider"
play_tone 60
xdotool keydown F13
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
sleep 3  # the first capture block arrives 1-1.5 s after the stream starts
xdotool keyup F13
wait_for 25 sh -c "grep -q '\"completed\": true' '$work/data/activation.json'" ||
  fail "the practice insertion did not complete setup"
shot first-run-practice-done
xdotool key Return  # Finish, enabled by the insertion
card "You.*re all set"  # the apostrophe is several bytes to the pattern
shot first-run-success
xdotool key Escape
gone "You.*re all set"
[ "$(phase)" = completed ] || fail "phase $(phase) at the end"

kill -INT "$app"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Control-C"
[ "$stored" = 1 ] || fail "the key store did not keep the key (the rest of setup passed)"
echo "PASS"
