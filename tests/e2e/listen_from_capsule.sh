#!/usr/bin/env bash
# End to end: the real program, with the fake provider as its transcription service and a
# PulseAudio null sink's monitor as its microphone, records one turn started and stopped
# from the capsule's "Listen" item and prints the scripted transcript (--no-paste).
#
# Usage: listen_from_capsule.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without a display or the audio and X tools it needs.
set -u
program=$1
provider=$2
transcript="Scripted dictation from the capsule."

[ -n "${DISPLAY:-}" ] || { echo "skipped: no DISPLAY"; exit 77; }
for tool in pulseaudio pactl paplay xdotool perl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in app.err provider.out pulse.log; do
    [ -f "$work/$f" ] && { echo "--- $f"; tail -n 40 "$work/$f"; }
  done
  exit 1
}

# wait_for SECONDS COMMAND...: polls every 0.1 s until the command succeeds.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-target="file:$work/pulse.log" \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=nullsink rate=48000 channels=1" &
pids+=($!)
wait_for 10 test -S "$XDG_RUNTIME_DIR/pulse/native" || fail "PulseAudio did not start"
pactl set-default-source nullsink.monitor || fail "no null sink monitor"

"$provider" --port 0 --transcript "$transcript" >"$work/provider.out" &
pids+=($!)
wait_for 10 grep -q 'listening on 127.0.0.1:' "$work/provider.out" || fail "fake provider did not start"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/provider.out")

# A steady tone for the microphone; the provider does not listen to it, the session needs
# more than 100 ms of audio to commit the turn.
perl -e 'print pack("s<*", (1234) x (48000 * 60))' >"$work/tone.raw"
paplay --raw --format=s16le --rate=48000 --channels=1 --device=nullsink "$work/tone.raw" 2>/dev/null &
pids+=($!)

export BRIMBLE_DICTATION_DATA="$work/data"
export BRIMBLE_DICTATION_NO_PROMPT=1
export OPENAI_API_KEY="sk-e2e-0123456789abcdefghijklmn"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
"$program" --no-paste --polish-mode off --no-listen-cue >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

wait_for 30 grep -q 'running — overlay is up' "$work/app.err" || fail "the program did not come up"
wait_for 15 grep -q '^\[brimble-dictate\] ready: ' "$work/app.err" || fail "no connection to the provider"

window=$(xdotool search --sync --onlyvisible --limit 1 --name '^Sonavel$') || fail "no capsule window"
choose_listen() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  local menu
  menu=$(xdotool search --sync --onlyvisible --limit 1 --name '^capsule_menu$') || fail "no menu"
  # "Listen" is the first item; its right end stays clear of the capsule under the menu.
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + WIDTH - 15)) $((Y + 8))
  sleep 0.2
  xdotool click 1
}

choose_listen
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
sleep 3  # the first capture block arrives 1-1.5 s after the stream starts
choose_listen
wait_for 25 test -s "$work/app.out" || fail "no transcript printed"
sleep 0.2
printf '%s\n' "$transcript" | cmp -s - "$work/app.out" ||
  fail "printed $(od -c "$work/app.out" | head -n 5)"

kill -INT "$app"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Control-C"
echo "PASS"
