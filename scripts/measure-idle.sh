#!/usr/bin/env bash
# Measures the running program (not a test): CPU share and resident memory over 30 s of
# idling with the capsule up and the realtime connection open, then the time from the
# provider's completed-transcript event reaching the process to the text being delivered
# (--no-paste: written to standard output), for one turn started from the capsule.
#
# Usage: scripts/measure-idle.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs pulseaudio, pactl, paplay, xdotool, perl; Xvfb when DISPLAY is not set; strace for
# the delivery time (skipped without it). IDLE_SECONDS overrides the 30 s idle window.
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
idle_seconds=${IDLE_SECONDS:-30}
transcript="Measured dictation."

for tool in pulseaudio pactl paplay xdotool perl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool"; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ -x "$provider" ] || { echo "no fake provider at $provider"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
die() {
  echo "error: $*"
  [ -f "$work/app.err" ] && tail -n 20 "$work/app.err"
  exit 1
}
wait_for() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || die "no DISPLAY and no Xvfb"
  Xvfb :97 -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:97
  wait_for 10 xdotool getmouselocation >/dev/null 2>&1 || die "Xvfb did not start"
fi

export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-target="file:$work/pulse.log" \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=nullsink rate=48000 channels=1" &
pids+=($!)
wait_for 10 test -S "$XDG_RUNTIME_DIR/pulse/native" || die "PulseAudio did not start"
pactl set-default-source nullsink.monitor || die "no null sink monitor"

"$provider" --port 0 --transcript "$transcript" >"$work/provider.out" &
pids+=($!)
wait_for 10 grep -q 'listening on 127.0.0.1:' "$work/provider.out" || die "fake provider did not start"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/provider.out")

export BRIMBLE_DICTATION_DATA="$work/data"
export BRIMBLE_DICTATION_NO_PROMPT=1
export OPENAI_API_KEY="sk-measure-0123456789abcdefghij"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
"$program" --no-paste --polish-mode off --no-listen-cue >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
wait_for 30 grep -q 'running — overlay is up' "$work/app.err" || die "the program did not come up"
wait_for 15 grep -q '^\[brimble-dictate\] ready: ' "$work/app.err" || die "no connection to the provider"
sleep 2  # let start-up work settle

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app/status"; }
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
peak_rss=0
for ((s = 0; s < idle_seconds; s++)); do
  sleep 1
  r=$(rss_kb)
  ((r > peak_rss)) && peak_rss=$r
done
end_ticks=$(cpu_ticks)
end_ns=$(date +%s%N)
awk -v t=$((end_ticks - start_ticks)) -v hz="$ticks" -v ns=$((end_ns - start_ns)) \
  'BEGIN { printf "idle CPU share: %.2f%% of one core over %.1f s\n", 100 * t / hz / (ns / 1e9), ns / 1e9 }'
echo "idle RSS: $(rss_kb) KiB at the end, peak $peak_rss KiB"

if ! command -v strace >/dev/null 2>&1; then
  echo "delivery time: skipped (strace is not installed)"
  exit 0
fi

# Trace reads and writes of every thread for one turn; timestamps in seconds.
args=()
for task in /proc/"$app"/task/*; do args+=(-p "${task##*/}"); done
strace -f -ttt -qq -s 512 -e trace=read,recvfrom,recvmsg,write,sendmsg,sendto \
  -o "$work/trace" "${args[@]}" 2>/dev/null &
tracer=$!
pids+=($tracer)
sleep 1

perl -e 'print pack("s<*", (1234) x (48000 * 20))' >"$work/tone.raw"
paplay --raw --format=s16le --rate=48000 --channels=1 --device=nullsink "$work/tone.raw" 2>/dev/null &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --limit 1 --name '^Sonavel$') || die "no capsule window"
choose_listen() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  local menu
  menu=$(xdotool search --sync --onlyvisible --limit 1 --name '^capsule_menu$') || die "no menu"
  # "Listen" is the first item; its right end stays clear of the capsule under the menu.
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + WIDTH - 15)) $((Y + 8))
  sleep 0.2
  xdotool click 1
}
choose_listen
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || die "the turn did not start"
sleep 3
choose_listen
wait_for 25 test -s "$work/app.out" || die "no transcript printed"
sleep 0.5
kill "$tracer" 2>/dev/null
wait "$tracer" 2>/dev/null

completed=$(grep -m1 'transcription.completed' "$work/trace" | awk '{print $2}')
delivered=$(grep -m1 "write(1, \"$transcript" "$work/trace" | awk '{print $2}')
if [ -n "$completed" ] && [ -n "$delivered" ]; then
  awk -v a="$completed" -v b="$delivered" \
    'BEGIN { printf "completed event -> delivery: %.1f ms (under strace, so an upper bound)\n", (b - a) * 1000 }'
else
  echo "delivery time: could not find both events in the trace"
fi
