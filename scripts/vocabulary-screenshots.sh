#!/usr/bin/env bash
# Photographs the real vocabulary window with a large vocabulary (20,034 entries, among them
# Hebrew and Arabic ones and one with a long list of spoken forms): the whole list, a search
# whose count needs a line of its own, and the entry editor refusing a long duplicate with a
# message of three lines. Writes PNGs into OUT (default docs/).
#
# Usage: xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
#          scripts/vocabulary-screenshots.sh PROGRAM FAKE_PROVIDER [OUT]
# e.g. build/brimble-dictate build/tests/fake_provider.
set -u
program=$1
provider=$2
out=$(realpath -m "${3:-docs}")

fail_logs=(app.err provider.out)
source "$(dirname "$0")/lib/e2e.sh" --display pulseaudio pactl paplay xdotool perl python3 import
mkdir -p "$out" "$work/data"

# shot NAME WINDOW
shot() {
  sleep 0.7
  import -window "$2" "$out/$1.png" || fail "could not take $1"
  echo "wrote $out/$1.png"
}


python3 - "$work/data/vocabulary.json" <<'EOF'
import json, sys
syllables = ["ka", "zo", "ri", "ven", "tul", "mar", "qui", "dex",
             "lo", "sen", "bra", "tho", "nix", "pel", "gor", "wy"]
def word(n):
    w = ""
    while True:
        w += syllables[n % 16]
        n //= 16
        if not n:
            return w
entries = [
    {"preferred": "McAllister", "spoken_forms": ["mick allister", "mac allister"]},
    {"preferred": "שלום עליכם", "spoken_forms": ["shalom aleichem"]},
    {"preferred": "مرحبا بالعالم", "spoken_forms": ["marhaba bil alam"]},
    {"preferred": "The Quarterly Enterprise Tier Churn and Retention Dashboard",
     "spoken_forms": ["quarterly churn dashboard", "enterprise churn board",
                      "retention dashboard for the enterprise tier", "q churn"]},
]
i = 0
while len(entries) < 20034:
    a, b = word(i * 7 + 3), word(i)
    entries.append({"preferred": (a + b).capitalize(), "spoken_forms": [a + " " + b]})
    i += 1
for n, e in enumerate(entries):
    e["id"] = "e%05d" % n
json.dump({"version": 1, "entries": entries}, open(sys.argv[1], "w", encoding="utf-8"),
          ensure_ascii=False, indent=2)
EOF

start_null_microphone
start_fake_provider "$provider" "nothing"
start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

open_vocabulary_window
shot vocabulary-window-large "$vocabulary"

# The search field sits at the top of the window.
click_in "$vocabulary" 200 132
xdotool type --delay 60 "ka"
shot vocabulary-window-search "$vocabulary"
xdotool key ctrl+a BackSpace

open_vocabulary_editor
click_in "$editor" 120 174
xdotool type --delay 10 "the quarterly enterprise tier churn and retention dashboard"
xdotool key Return
sleep 0.5
shot vocabulary-editor-long-error "$editor"
xdotool key Escape
stop_program
