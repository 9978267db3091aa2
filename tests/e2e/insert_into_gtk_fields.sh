#!/usr/bin/env bash
# End to end: the real program, the fake provider, a null-sink microphone, and a GTK 3 window
# (tests/support/gtk_fields.py) on a private D-Bus session with its accessibility bus.
# Holding F13 dictates into the entry and the text view through AT-SPI, replacing a
# selection, while the clipboard's owner (an xclip) and contents stay as they were; a
# password entry and an entry that drops the written text take the clipboard route instead,
# and so does an entry that turns read-only on focus, which then leaves the text to the
# recovery panel.
#
# Usage: insert_into_gtk_fields.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without a display or the tools it needs.
set -u
program=$1
provider=$2
transcript="Dictated into the field."

/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' \
  2>/dev/null || { echo "skipped: no python3-gi with GTK 3"; exit 77; }

fail_logs=(app.err app.out provider.out fields.out fields.err fields.json)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool xmodmap xclip perl \
  dbus-daemon /usr/libexec/at-spi-bus-launcher

xmodmap -e "keycode 191 = F13"  # absent from Xvfb's default keymap
start_private_session_bus
"$program" --check 2>&1 | grep -qx "insertion: AT-SPI (accessibility bus reachable), then X11 clipboard + XTest" ||
  fail "--check does not find the accessibility bus: $("$program" --check 2>&1 | grep insertion)"
start_null_microphone
start_fake_provider "$provider" "$transcript"
play_tone 120
paste=1 start_program "$program" "sk-e2e-0123456789abcdefghijklmn"
start_gtk_fields

# The clipboard's owner: xclip in the foreground ends as soon as anyone else takes it.
printf 'held before' | xclip -quiet -selection clipboard >/dev/null 2>&1 &
owner=$!
pids+=($owner)
wait_for 5 sh -c '[ "$(xclip -o -selection clipboard)" = "held before" ]' || fail "no clipboard"
clipboard_untouched() {
  kill -0 "$owner" 2>/dev/null || fail "$1: the clipboard changed owner"
  [ "$(xclip -o -selection clipboard)" = "held before" ] || fail "$1: the clipboard changed"
}

routes() { grep -c '^\[brimble-dictate\] insert: ' "$work/app.err"; }
turns_started() { [ "$(grep -c '^\[brimble-dictate\] listening: ' "$work/app.err")" -ge "$1" ]; }
turn=0
# dictate ROUTE [OUTCOME]: one turn by holding F13; its log line must read OUTCOME (by default
# "inserted (") followed by ROUTE.
dictate() {
  turn=$((turn + 1))
  local before
  before=$(routes)
  xdotool keydown F13
  wait_for 15 turns_started "$turn" || fail "turn $turn did not start"
  sleep 2  # more than 100 ms of audio must reach the session
  xdotool keyup F13
  wait_for 20 sh -c "[ \$(grep -c '^\[brimble-dictate\] insert: ' '$work/app.err') -gt $before ]" ||
    fail "turn $turn inserted nothing"
  local route
  route=$(grep '^\[brimble-dictate\] insert: ' "$work/app.err" | tail -n 1)
  case "$route" in
    "[brimble-dictate] insert: ${2:-inserted (}$1, "*) ;;
    *) fail "turn $turn: $route, expected ${2:-inserted (}$1" ;;
  esac
}
# expect_text FIELD TEXT: waits for the field to hold TEXT.
expect_text() {
  wait_for 5 sh -c "[ \"\$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]][\"text\"])' '$work/fields.json' '$1')\" = '$2' ]" ||
    fail "$1 holds '$(field_json "$1" text)', expected '$2'"
}
focus() {
  gtk_command "set $1 $2"
  gtk_command "focus $1"
  wait_for 5 sh -c "[ \"\$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]][\"focused\"])' '$work/fields.json' '$1')\" = True ]" ||
    fail "$1 did not take the focus"
}

focus entry "Note: "
dictate accessibility
expect_text entry "Note: $transcript"
clipboard_untouched "entry"

focus view "First line. "
dictate accessibility
expect_text view "First line. $transcript"
clipboard_untouched "text view"

focus entry "keep REPLACE keep"
gtk_command "select entry 5 12"
dictate accessibility
expect_text entry "keep $transcript keep"
clipboard_untouched "selection"

# The clipboard route: the text lands by paste and the old contents come back.
focus password ""
dictate clipboard
expect_text password "$transcript"
focus stubborn ""
dictate clipboard
expect_text stubborn "$transcript"
wait_for 2 sh -c '[ "$(xclip -o -selection clipboard)" = "held before" ]' ||
  fail "the clipboard holds '$(xclip -o -selection clipboard)' after the paste"
[ ! -s "$work/app.out" ] || fail "an inserted text was also printed"

focus locked ""
dictate clipboard "not inserted: no read within 1 s ("
wait_for 5 xdotool search --onlyvisible --name "t inserted$" >/dev/null || fail "no recovery panel"
[ "$(field_json locked text)" = "" ] || fail "the read-only entry holds '$(field_json locked text)'"

stop_program
echo "PASS"
