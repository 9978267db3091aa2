#!/usr/bin/env bash
# End to end: the real program, the fake provider and a null-sink microphone; holding F13
# dictates into a focused Tk entry, which receives the transcript through the clipboard,
# and the clipboard then holds again what xclip put there before. With WIDGET=button the
# focused widget never reads the clipboard: the recovery panel then offers the text, left on the
# clipboard instead, and once the user pastes it into another entry the clipboard they had
# comes back. With CHORD=1 the hotkey is Control+Alt, released Control first and Alt
# a moment later: the paste must wait for Alt, so no Control+Alt+V ever reaches the entry.
#
# Usage: [WIDGET=button] [CHORD=1] insert_into_tk_entry.sh PROGRAM FAKE_PROVIDER [WINDOW_MANAGER]
# Exit 77 (skipped) without a display or the audio and X tools it needs.
set -u
program=$1
provider=$2
manager=${3:-}
widget=${WIDGET:-entry}
chord=${CHORD:-0}
transcript="Dictated into the entry."


fail_logs=(app.err app.out provider.out entry.out manager.out)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool xmodmap xclip wish perl $manager

xmodmap -e "keycode 191 = F13"  # absent from Xvfb's default keymap
root_properties() { xprop -root | sed -n 's/^\([A-Za-z0-9_]*\)(.*/\1/p' | sort -u; }
# A window manager leaves its root properties behind (a stale _NET_ACTIVE_WINDOW among
# them), which would mislead the display suites that run after this one on the same server.
forget_manager() {
  cleanup
  for property in $(comm -13 "$properties_before" <(root_properties)); do
    xprop -root -remove "$property"
  done
  rm -f "$properties_before"
}
if [ -n "$manager" ]; then
  properties_before=$(mktemp)
  root_properties >"$properties_before"
  trap forget_manager EXIT
  "$manager" >"$work/manager.out" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "$manager did not start"
fi
start_null_microphone
start_fake_provider "$provider" "$transcript"
play_tone 60
hotkey=
[ "$chord" = 1 ] && hotkey="--hotkey ctrl+alt"
paste=1 program_args=$hotkey start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

cat >"$work/entry.tcl" <<'TCL'
wm geometry . 400x40+50+300
if {[lindex $argv 1] eq "button"} { button .e -text "no text here" } else { entry .e -width 40 }
pack .e -fill x
# Every key the entry sees, with its modifier state.
set keys [open [lindex $argv 0].keys w]
bind .e <KeyPress> {+puts $::keys "%K %s"; flush $::keys}
proc poll {} {
  set f [open [lindex $::argv 0] w]; fconfigure $f -encoding utf-8
  if {[winfo class .e] eq "Entry"} { puts -nonewline $f [.e get] }
  close $f
  after 20 poll
}
after 300 { focus -force .e; update; puts ready; flush stdout; poll }
TCL
wish "$work/entry.tcl" "$work/entry.txt" "$widget" >"$work/entry.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q ready "$work/entry.out" || fail "the entry did not come up"
printf 'held before' | xclip -selection clipboard

if [ "$chord" = 1 ]; then xdotool keydown ctrl keydown alt; else xdotool keydown F13; fi
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
sleep 3  # the first capture block arrives 1-1.5 s after the stream starts
if [ "$chord" = 1 ]; then
  xdotool keyup ctrl
  sleep 0.4  # past the release debounce: the text is ready while Alt is still down
  xdotool keyup alt
else
  xdotool keyup F13
fi
if [ "$widget" = button ]; then
  # Not read within 1 s: the recovery panel offers it, and it is left on the clipboard; with a
  # panel on screen nothing is printed.
  wait_for 25 xdotool search --onlyvisible --name "t inserted$" || fail "no recovery panel"
  [ ! -s "$work/app.out" ] || fail "printed although the panel shows it: $(cat "$work/app.out")"
  after=$(xclip -o -selection clipboard)
  [ "$after" = "$transcript" ] || fail "the clipboard holds '$after'"
  # The user pastes it by hand into another window: it lands there, and then the clipboard
  # they had comes back.
  wish "$work/entry.tcl" "$work/other.txt" entry >"$work/other.out" 2>&1 &
  pids+=($!)
  wait_for 10 grep -q ready "$work/other.out" || fail "the second entry did not come up"
  xdotool key ctrl+v
  wait_for 10 grep -qx "$transcript" "$work/other.txt" ||
    fail "the hand paste gave '$(cat "$work/other.txt" 2>/dev/null)'"
  wait_for 5 sh -c '[ "$(xclip -o -selection clipboard)" = "held before" ]' ||
    fail "after the hand paste the clipboard holds '$(xclip -o -selection clipboard)'"
else
  wait_for 25 grep -qx "$transcript" "$work/entry.txt" ||
    fail "the entry holds '$(cat "$work/entry.txt" 2>/dev/null)'"
  sleep 0.3  # past the restore delay
  before=$(xclip -o -selection clipboard)
  [ "$before" = "held before" ] || fail "the clipboard holds '$before'"
  [ ! -s "$work/app.out" ] || fail "an inserted text was also printed"
  # Mod1 (8) is Alt: a V that carried it would be another shortcut.
  awk '$1 == "v" && int($2 / 8) % 2 == 1 { bad = 1 } END { exit bad }' "$work/entry.txt.keys" ||
    fail "a V with Alt reached the entry: $(cat "$work/entry.txt.keys")"
  grep -q '^v ' "$work/entry.txt.keys" || fail "no paste chord reached the entry"
fi
grep -q '^\[brimble-dictate\] insert: \(inserted\|not inserted: .*\) (clipboard, ctrl+v into ' \
  "$work/app.err" || fail "no outcome logged"

kill -INT "$app"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Control-C"
echo "PASS"
