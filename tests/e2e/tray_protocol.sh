#!/usr/bin/env bash
# End to end, without a display: the program's tray item on a private session bus, with
# status-notifier-watcher as the watcher and gdbus playing the tray host. The item registers,
# serves its properties and menu, Activate and a menu click reach the program (Listen starts
# a turn against the fake provider), it registers again when the watcher restarts, and Quit
# ends the program through its close steps.
#
# Usage: tray_protocol.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without the bus and audio tools it needs.
set -u
program=$1
provider=$2

for tool in dbus-run-session status-notifier-watcher gdbus pulseaudio pactl paplay perl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
# A session bus of our own for the whole run.
if [ -z "${SONAVEL_TRAY_TEST_BUS:-}" ]; then
  SONAVEL_TRAY_TEST_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
unset DISPLAY

passed=0
failed=0
check() {
  if eval "$2"; then
    passed=$((passed + 1))
    echo "ok   $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1"
  fi
}
fail_logs=(app.err provider.out watcher.log)
source "$(dirname "$0")/../../scripts/lib/e2e.sh"

watcher_up() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
start_watcher() {
  status-notifier-watcher >>"$work/watcher.log" 2>&1 &
  watcher=$!
  pids+=($watcher)
  wait_for 10 watcher_up || fail "the watcher did not start"
}
registered_items() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems
}
item_property() {
  gdbus call --session -d "$service" -o /StatusNotifierItem \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
layout() { gdbus call --session -d "$service" -o /MenuBar -m com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'; }
# The id of the item with that label in the layout.
item_id() { layout | perl -ne 'print $1 if /\((\d+), \{[^}]*'"'label'"': <'"'$1'"'>/'; }

start_null_microphone
start_fake_provider "$provider" "Scripted dictation from the tray."
play_tone 60

export BRIMBLE_DICTATION_DATA="$work/data"
export BRIMBLE_DICTATION_NO_PROMPT=1
export OPENAI_API_KEY="sk-e2e-0123456789abcdefghijklmn"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
# Quiet update checks stay on this machine (the fake server has no feed: nothing is found).
export SONAVEL_UPDATE_FEED="http://127.0.0.1:$port/latest.json"
export XDG_CONFIG_HOME="$work/config"

# No watcher on the bus: no item, one line in the log, the program runs on.
"$program" --no-paste --polish-mode off --no-listen-cue >/dev/null 2>"$work/alone.err" &
alone=$!
pids+=($alone)
wait_for 30 grep -q '^\[brimble-dictate\] ready: ' "$work/alone.err" || fail "no start without a watcher"
check "without a watcher the log says so once" \
  "[ \$(grep -c 'no StatusNotifierWatcher' '$work/alone.err') = 1 ] && ! grep -q 'menu bar extra is live' '$work/alone.err'"
kill "$alone"
wait "$alone" 2>/dev/null

start_watcher
"$program" --no-paste --polish-mode off --no-listen-cue >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
wait_for 30 grep -q 'tray item registered' "$work/app.err" || fail "the item did not register"
wait_for 15 grep -q '^\[brimble-dictate\] ready: ' "$work/app.err" || fail "no connection to the provider"

service=$(registered_items | grep -o "org.kde.StatusNotifierItem-$app-1" | head -1)
check "the item is registered with the watcher" "[ -n '$service' ]"
check "menu bar extra reported live" "grep -q 'menu bar extra is live' '$work/app.err'"
check "Title and ToolTip" "item_property Title | grep -q Sonavel && item_property ToolTip | grep -q Sonavel"
check "IconPixmap has 22 and 44 pixel orbs" \
  "item_property IconPixmap | grep -q '(22, 22' && item_property IconPixmap | grep -q '(44, 44'"
check "Menu points at /MenuBar" "item_property Menu | grep -q \"'/MenuBar'\""
labels=$(layout | perl -ne 'print join("|", /'"'label'"': <'"'([^']*)'"'>/g)')
check "menu items in order" \
  "[ '$labels' = 'Sonavel|Listen|Recent dictations|None yet|Settings|OpenAI API Key…|Vocabulary…|Permissions…|Sound on Fn|Polish|Off|Standard polish|Contextual polish|Clean language|Open at Login|Help|How to get an API key|How to enable Fn|How to enable the microphone|How to enable Accessibility|How to install|All guides|Check for Updates…|Quit Sonavel' ]"
disabled=$(layout | perl -ne 'for (/\{([^{}]*)\}/g) { print "$1|" if /enabled.: <false>/ && /label.: <.([^\x27]*)/ }')
check "only the header and the empty recent list are disabled" "[ '$disabled' = 'Sonavel|None yet|' ]"
check "Off is an unchecked radio, Clean language a checkmark" \
  "layout | grep -q \"'toggle-type': <'radio'>\" && layout | grep -q \"'toggle-type': <'checkmark'>\""

# Activate (a left click on the icon) starts a listen; a click on Listen stops it.
gdbus call --session -d "$service" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 10 20 >/dev/null
check "Activate starts a turn" "wait_for 15 grep -q '^\[brimble-dictate\] listening: ' '$work/app.err'"
sleep 2
listen=$(item_id Listen)
gdbus call --session -d "$service" -o /MenuBar -m com.canonical.dbusmenu.Event "$listen" clicked '<"">' 0 >/dev/null
check "Listen (Event) ends the turn with the transcript" "wait_for 25 test -s '$work/app.out'"

# Open at Login from the menu, as a group event: the check mark follows the file.
login=$(item_id 'Open at Login')
gdbus call --session -d "$service" -o /MenuBar -m com.canonical.dbusmenu.EventGroup \
  "[($login, 'clicked', <''>, 0)]" >/dev/null
check "Open at Login (EventGroup) writes the autostart entry" \
  "wait_for 5 test -f '$work/config/autostart/com.quorvin.sonavel.desktop'"
check "its check mark follows" \
  "wait_for 5 sh -c \"gdbus call --session -d '$service' -o /MenuBar -m com.canonical.dbusmenu.GetGroupProperties '[$login]' '@as []' | grep -q \\\"'toggle-state': <1>\\\"\""

# The watcher restarts: the item registers again.
before=$(grep -c 'tray item registered' "$work/app.err")
kill "$watcher"
wait "$watcher" 2>/dev/null
start_watcher
check "registers again after the watcher restarts" \
  "wait_for 10 sh -c \"[ \\\$(grep -c 'tray item registered' '$work/app.err') -gt $before ]\" && registered_items | grep -q '$service'"

quit=$(item_id 'Quit Sonavel')
gdbus call --session -d "$service" -o /MenuBar -m com.canonical.dbusmenu.Event "$quit" clicked '<"">' 0 >/dev/null
ended() { ! kill -0 "$app" 2>/dev/null; }
check "Quit ends the program" "wait_for 15 ended"
wait "$app"
status=$?
check "with exit status 0" "[ $status -eq 0 ]"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
