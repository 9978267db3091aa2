#!/usr/bin/env bash
# Measures the running program (not a test): CPU share and resident memory over 30 s of
# idling with the capsule up and the realtime connection open, the CPU share of a turn's
# first 3 s (the microphone starting) and of the 30 s after them (the capsule animating
# with the voice), then the time from the provider's completed-transcript event reaching
# the process to the text being delivered (--no-paste: written to standard output), for
# one turn started from the capsule.
#
# Usage: scripts/measure-idle.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs pulseaudio, pactl, paplay, xdotool, perl; Xvfb when DISPLAY is not set; strace for
# the delivery time (skipped without it). IDLE_SECONDS and LISTEN_SECONDS override the
# windows; LOOK picks the listening look (default: the program's own); COMPOSITED=1 runs
# xcompmgr on the private display first, so the capsule blends its glow margin.
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
idle_seconds=${IDLE_SECONDS:-30}
listen_seconds=${LISTEN_SECONDS:-30}
start_seconds=3
[ -n "${LOOK:-}" ] && program_args="--listening-style $LOOK"
transcript="Measured dictation."

display_number=97
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl paplay xdotool perl

if [ "${COMPOSITED:-0}" = 1 ]; then
  command -v xcompmgr >/dev/null 2>&1 || fail "COMPOSITED=1 needs xcompmgr"
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi
start_null_microphone
start_fake_provider "$provider" "$transcript"
start_program "$program" "sk-measure-0123456789abcdefghij"
sleep 2  # let start-up work settle

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app/status"; }
# cpu_share LABEL: the process's own CPU time since start_ticks/start_ns, as a share of one core.
cpu_share() {
  local end_ticks end_ns
  end_ticks=$(cpu_ticks)
  end_ns=$(date +%s%N)
  awk -v t=$((end_ticks - start_ticks)) -v hz="$ticks" -v ns=$((end_ns - start_ns)) -v l="$1" \
    'BEGIN { printf "%s CPU share: %.2f%% of one core (%.2f s CPU over %.1f s)\n", l, 100 * t / hz / (ns / 1e9), t / hz, ns / 1e9 }'
}
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
peak_rss=0
for ((s = 0; s < idle_seconds; s++)); do
  sleep 1
  r=$(rss_kb)
  ((r > peak_rss)) && peak_rss=$r
done
cpu_share idle
echo "idle RSS: $(rss_kb) KiB at the end, peak $peak_rss KiB"

# Listening: the capsule animates every frame with the voice of a steady tone.
play_tone $((start_seconds + listen_seconds + 4))
choose_listen
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
# The test microphone (a null sink's monitor) sends its first block 1-1.5 s after the
# stream starts, and PortAudio's ALSA path polls without sleeping until it does: that cost
# is the microphone's start, not the capsule's, so it is reported on its own.
sleep "$start_seconds"
cpu_share "turn start (${start_seconds} s)"
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
sleep "$listen_seconds"
cpu_share listening
echo "listening RSS: $(rss_kb) KiB"
choose_listen
wait_for 25 test -s "$work/app.out" || fail "no transcript printed after listening"
sleep 1
printed=$(wc -l <"$work/app.out")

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

play_tone 20
choose_listen
wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
sleep 3
choose_listen
wait_for 25 test "$(wc -l <"$work/app.out")" -gt "$printed" || fail "no transcript printed"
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
