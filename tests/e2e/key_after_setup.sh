#!/usr/bin/env bash
# End to end: setup is complete, but at launch the key cannot be read.
#
# 1. The keyring is locked. The program asks the Secret Service to unlock it, and the desktop's
#    own password prompt (gcr-prompter) appears. The user dismisses it: a card says the keyring
#    is still locked and offers Unlock, which asks again; the password is typed into the prompt
#    and the program comes up with the stored key.
# 2. Locked again, and the user quits at that card: the program ends and says the keyring is
#    locked, not that a key is missing.
# 3. No key stored at all: the key card asks for one; the key is checked against the provider,
#    saved in the keyring, and the program comes up with it.
#
# Usage: key_after_setup.sh PROGRAM FAKE_PROVIDER [SCREENSHOT_FOLDER]
# Exit 77 (skipped) without a display or the tools it needs.
set -u
program=$1
provider=$2
shots=${3:-}
stored_key="sk-e2e-stored-0123456789abcdefghi"
typed_key="sk-e2e-typed-0123456789abcdefghij"
prompter=/usr/libexec/gcr-prompter

fail_logs=(app.err app.out provider.out)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display xdotool import dbus-daemon dbus-send \
  gdbus gnome-keyring-daemon secret-tool "$prompter"

# The desktop's password prompt (gcr-prompter) is started by the bus when the keyring asks.
start_private_keyring
start_fake_provider "$provider" "Unused."

export BRIMBLE_DICTATION_DATA="$work/data"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
export SONAVEL_UPDATE_FEED="https://127.0.0.1:9/latest.json"
unset OPENAI_API_KEY BRIMBLE_DICTATION_NO_PROMPT
mkdir -p "$work/data"
cat >"$work/data/activation.json" <<'EOF'
{
  "version": 1,
  "phase": "completed",
  "credentials_configured": true,
  "permissions_reviewed": true,
  "fn_available": true,
  "first_dictation_started": true,
  "completed": true
}
EOF

printf %s "$stored_key" | secret-tool store --label="Sonavel API key" service sonavel-openai \
  account "${USER:-$(id -un)}" || fail "could not store the key"
lock_keyring() {
  gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets \
    -m org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
    >/dev/null || fail "could not lock the keyring"
}
launch() {
  : >"$work/app.err"
  "$program" --no-paste --polish-mode off --no-listen-cue >"$work/app.out" 2>"$work/app.err" &
  app=$!
  pids+=($app)
}
# window TITLE: waits for a visible window so named and sets `found` to it.
window() {
  wait_for 30 sh -c "xdotool search --onlyvisible --name '^$1\$' >/dev/null" ||
    fail "no window \"$1\""
  found=$(xdotool search --onlyvisible --name "^$1\$" | tail -n 1)
  xdotool windowfocus --sync "$found" 2>/dev/null
  sleep 0.4  # drawn and focused
}
gone() {
  wait_for 15 sh -c "! xdotool search --onlyvisible --name '^$1\$' >/dev/null" ||
    fail "window \"$1\" stayed"
}
came_up() {
  wait_for 30 grep -q 'running — capsule is up' "$work/app.err" || fail "the program did not come up"
  wait_for 15 grep -q '^\[brimble-dictate\] ready: ' "$work/app.err" ||
    fail "no connection to the provider"
}
quit() {
  kill -INT "$app"
  wait_for 20 sh -c "! kill -0 $app 2>/dev/null" || fail "the program did not quit"
}
shot() { [ -n "$shots" ] && import -window root "$shots/$1.png"; }
prompt=Unlock\ Login\ Keyring

# 1. Locked: the desktop's prompt, dismissed; the card; Unlock; the password.
lock_keyring
launch
window "$prompt"
grep -q 'needs an OpenAI API key' "$work/app.err" && fail "stopped for want of a key"
xdotool key Escape
gone "$prompt"
window "Your keyring is still locked"
shot key-locked-keyring-card
xdotool key Return # Unlock
window "$prompt"
xdotool type --delay 20 "$keyring_password"
xdotool key Return
came_up  # with the key from the keyring: there is no other
quit

# 2. Locked again, and the user quits at the card.
lock_keyring
launch
window "$prompt"
xdotool key Escape
window "Your keyring is still locked"
xdotool key Escape # Quit
wait_for 20 sh -c "! kill -0 $app 2>/dev/null" || fail "the program kept running after Quit"
wait "$app"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status after quitting at the locked card"
grep -q 'Your keyring is locked' "$work/app.err" || fail "the exit does not say the keyring is locked"
grep -q 'needs an OpenAI API key' "$work/app.err" && fail "a stored key was called missing"

# 3. No key stored: the key card asks for one, and it is checked and kept.
in_keyring >/dev/null & # a lookup that unlocks, through the prompt
window "$prompt"
xdotool type --delay 20 "$keyring_password"
xdotool key Return
gone "$prompt"
secret-tool clear service sonavel-openai account "${USER:-$(id -un)}"
[ -z "$(in_keyring)" ] || fail "the key was not cleared"
launch
window "Paste your OpenAI API key"
shot key-prompt-card
xdotool type --delay 5 "$typed_key"
xdotool key Return
came_up
[ "$(in_keyring)" = "$typed_key" ] || fail "the keyring does not hold the typed key"
grep -q "$typed_key" "$work/app.err" && fail "the key was logged"
quit
echo "PASS"
