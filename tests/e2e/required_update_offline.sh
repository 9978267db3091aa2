#!/usr/bin/env bash
# End to end: a packaged build whose cached update policy names a minimum above its own
# version, with the update feed unreachable, still comes up with its capsule, then shows
# "Sonavel must be updated"; Quit ends it with status 1. A development run of the same
# program ignores the policy.
#
# Usage: required_update_offline.sh PROGRAM SOURCE_DIR [SCREENSHOT]
# Exit 77 (skipped) without a display or xdotool.
set -u
program=$1
source_dir=$2
screenshot=${3:-}


fail_logs=(data/dictation.log dev.err)
source "$source_dir/scripts/lib/e2e.sh" --display xdotool

# A packaged layout: <prefix>/bin/brimble-dictate beside <prefix>/share/sonavel.
mkdir -p "$work/prefix/bin" "$work/prefix/share/sonavel" "$work/data"
cp "$program" "$work/prefix/bin/brimble-dictate"
cp -r "$source_dir/resources/." "$work/prefix/share/sonavel/"
cat >"$work/data/update-policy.json" <<JSON
{
  "version": "99.0",
  "url": "https://sonavel.app/releases/Sonavel-99.0.dmg",
  "minimum_version": "99.0"
}
JSON

export BRIMBLE_DICTATION_DATA="$work/data"
export BRIMBLE_DICTATION_NO_PROMPT=1
export OPENAI_API_KEY="sk-e2e-0123456789abcdefghijklmn"
# Nothing leaves this computer: the feed and the API go to a port where nobody listens.
export OPENAI_BASE_URL="http://127.0.0.1:9"
export https_proxy="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9"
export SONAVEL_UPDATE_FEED="https://127.0.0.1:9/latest.json"

"$work/prefix/bin/brimble-dictate" --no-paste --polish-mode off --no-listen-cue \
  </dev/null >/dev/null 2>&1 &
app=$!
pids+=($app)
log="$work/data/dictation.log"
wait_for 30 grep -qs 'running — capsule is up' "$log" || fail "the program did not come up"
wait_for 30 xdotool search --onlyvisible --name '^Sonavel must be updated$' >/dev/null ||
  fail "no required-update card"
grep -q 'version 1.2.0 is below the required 99.0' "$log" || fail "no log line for the refusal"
sleep 0.3
[ -n "$screenshot" ] && command -v import >/dev/null 2>&1 && import -window root "$screenshot"
xdotool key Escape  # the card has the keyboard; Escape is its Quit
wait_for 15 bash -c "! kill -0 $app 2>/dev/null" || fail "still running after Quit"
wait "$app"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status"

# A development run is never refused.
"$program" --no-paste --polish-mode off --no-listen-cue </dev/null >/dev/null 2>"$work/dev.err" &
dev=$!
pids+=($dev)
wait_for 30 grep -q 'running — capsule is up' "$work/dev.err" || fail "development run did not come up"
sleep 4
xdotool search --onlyvisible --name '^Sonavel must be updated$' >/dev/null &&
  fail "a development run was refused"
kill -INT "$dev"
wait "$dev"
echo "PASS"
