#!/usr/bin/env bash
# End to end: a turn whose text cannot be inserted (this build has no paster yet) opens the
# recovery panel at the top right; its Copy button puts the exact transcript on CLIPBOARD
# while the window that had the keyboard focus keeps it.
#
# Usage: recovery_panel.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without a display or the audio and X tools it needs.
set -u
program=$1
provider=$2
transcript="Text for the recovery panel."


fail_logs=(app.err provider.out pulse.log)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool xclip perl

start_null_microphone
start_fake_provider "$provider" "$transcript"
play_tone 60
paste=1 program_args=--no-polish start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

choose_listen
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
sleep 3  # the first capture block arrives 1-1.5 s after the stream starts
choose_listen
wait_for 20 xdotool search --name "t inserted$" || fail "no panel"
panel=$(xdotool search --limit 1 --name "t inserted$")
wait_for 5 xdotool search --onlyvisible --name "t inserted$" || fail "panel not shown"
grep -q "$transcript" "$work/app.err" && fail "the transcript reached the log"

# The panel's geometry: top right, one row; Copy sits 240 + 42 across and 88 + 15 + 14 down.
eval "$(xdotool getwindowgeometry --shell "$panel")"
read -r screen_width _ < <(xdotool getdisplaygeometry)
[ "$X" -eq $((screen_width - 380)) ] && [ "$Y" -eq 20 ] || fail "panel at $X,$Y"
[ "$HEIGHT" -eq 158 ] || fail "panel $HEIGHT high"

focused=$(xdotool getwindowfocus 2>/dev/null)
xdotool mousemove $((X + 12 + 282)) $((Y + 117)) click 1
sleep 0.5
[ "$(xdotool getwindowfocus 2>/dev/null)" = "$focused" ] || fail "Copy moved the keyboard focus"
clip=$(timeout 5 xclip -o -selection clipboard) || fail "nothing on the clipboard"
[ "$clip" = "$transcript" ] || fail "clipboard holds '$clip'"

kill -INT "$app"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Control-C"
echo "PASS"
