#!/usr/bin/env bash
# End to end: contextual polishing is told what surrounds the cursor. The real program
# dictates into a GTK entry (tests/support/gtk_fields.py, on a private session bus with its
# accessibility bus) whose text has a word selected; the fake provider answers the Responses
# request, and that request's input must carry the text before the selection, the selection
# and the text after it, read from the field through AT-SPI at the start of the turn.
#
# Usage: contextual_polish_context.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without a display or the tools it needs.
set -u
program=$1
provider=$2

/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' \
  2>/dev/null || { echo "skipped: no python3-gi with GTK 3"; exit 77; }

fail_logs=(app.err app.out provider.out fields.out fields.err)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool xmodmap perl \
  dbus-daemon /usr/libexec/at-spi-bus-launcher

xmodmap -e "keycode 191 = F13" # absent from Xvfb's default keymap
start_private_session_bus
start_null_microphone
start_fake_provider "$provider" "many thanks" --polish "Many thanks"
play_tone 120
paste=1 polish_mode=contextual start_program "$program" "sk-e2e-0123456789abcdefghijklmn"
start_gtk_fields

gtk_command "set entry Dear Zoë, thanks for the crème brûlée."
gtk_command "focus entry"
gtk_command "select entry 10 16"
sleep 0.5 # the accessibility bus trails the window by a moment
xdotool keydown F13
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
sleep 2.5
xdotool keyup F13
wait_for 25 grep -q '^responses ' "$work/provider.out" || fail "no polish request reached the provider"

# The input the polisher sent: a JSON text inside the request's body.
grep '^responses ' "$work/provider.out" | head -n 1 | cut -d' ' -f2- >"$work/body.json"
/usr/bin/python3 - "$work/body.json" <<'PY' || fail "the request lacks the field's context: $(cat "$work/body.json")"
import json, sys
body = json.load(open(sys.argv[1], encoding="utf-8"))
found = []
def walk(value):
    if isinstance(value, dict):
        for v in value.values(): walk(v)
    elif isinstance(value, list):
        for v in value: walk(v)
    elif isinstance(value, str):
        try:
            inner = json.loads(value)
        except ValueError:
            return
        if isinstance(inner, dict) and "transcript" in inner:
            found.append(inner)
walk(body)
assert found, "no polish input"
context = found[0]
assert context.get("text_before_cursor") == "Dear Zoë, ", context
assert context.get("selected_text") == "thanks", context
assert context.get("text_after_cursor") == " for the crème brûlée.", context
PY
stop_program
echo "PASS"
