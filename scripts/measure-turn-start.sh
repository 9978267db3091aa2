#!/usr/bin/env bash
# Measures the running program (not a test): for a few F13 holds, the time from the log line
# "hold confirmed" to the first "input_audio_buffer.append" the fake provider receives. The
# microphone is a PulseAudio pipe source fed in real time (10 ms chunks, paced by a clock);
# a null-sink monitor would hand audio out in 2 s bursts and fake the figure.
#
# Usage: scripts/measure-turn-start.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs pulseaudio, pactl, xdotool, xmodmap, perl; Xvfb when DISPLAY is not set.
# TURNS overrides the number of holds (5).
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
turns=${TURNS:-5}

display_number=95
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl xdotool xmodmap perl
xmodmap -e "keycode 191 = F13" || fail "cannot map F13"

# A private PulseAudio whose default source is a pipe, fed a steady tone in real time.
start_private_pulseaudio \
  "module-pipe-source source_name=mic file=$work/mic.fifo format=s16le rate=48000 channels=1" mic
perl -MTime::HiRes=time,sleep -e '
  $| = 1; my $chunk = pack("s<*", (1234) x 480); my $next = time;
  open(my $out, ">", $ARGV[0]) or die; binmode $out; select($out); $| = 1;
  while (1) { print $out $chunk; $next += 0.01; my $wait = $next - time; sleep($wait) if $wait > 0; }
' "$work/mic.fifo" &
pids+=($!)

"$provider" --port 0 --transcript "Measured." --frame-times 1 >"$work/provider.out" &
pids+=($!)
wait_for 10 grep -q 'listening on 127.0.0.1:' "$work/provider.out" || fail "fake provider did not start"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/provider.out")

# The program's log lines, each stamped with the wall clock as it is read.
export BRIMBLE_DICTATION_DATA="$work/data"
export BRIMBLE_DICTATION_NO_PROMPT=1
export OPENAI_API_KEY="sk-measure-0123456789abcdefghij"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
"$program" --hotkey f13 --no-paste --polish-mode off --no-listen-cue >"$work/app.out" \
  2> >(perl -MTime::HiRes=time -ne '$|=1; printf "%.0f %s", time * 1e9, $_' >"$work/app.err") &
app=$!
pids+=($app)
wait_for 30 grep -q 'running — capsule is up' "$work/app.err" || fail "the program did not come up"
wait_for 15 grep -q '\[brimble-dictate\] ready: ' "$work/app.err" || fail "no connection to the provider"
sleep 1

commits_above() { test "$(grep -c ' input_audio_buffer.commit$' "$work/provider.out")" -gt "$1"; }
delivered_at_least() { test "$(grep -c . "$work/app.out")" -ge "$1"; }
for ((t = 1; t <= turns; t++)); do
  before=$(grep -c ' input_audio_buffer.commit$' "$work/provider.out")
  xdotool keydown F13
  sleep 1.2
  xdotool keyup F13
  wait_for 10 commits_above "$before" || fail "turn $t was not committed"
  wait_for 10 delivered_at_least "$t" || fail "turn $t delivered nothing"
  sleep 0.5
done

# Pair each hold confirmation with the first append after it.
perl -e '
  my (@holds, @appends);
  open(my $log, "<", $ARGV[0]) or die; while (<$log>) { push @holds, $1 if /^(\d+) .*hold confirmed/ }
  open(my $frames, "<", $ARGV[1]) or die;
  while (<$frames>) { push @appends, $1 if /^frame (\d+) input_audio_buffer\.append$/ }
  my @ms;
  for my $h (@holds) { my ($a) = grep { $_ > $h } @appends; push @ms, ($a - $h) / 1e6 if defined $a }
  die "no turns measured\n" unless @ms;
  my @s = sort { $a <=> $b } @ms;
  printf "hold confirmed -> first append: %s ms (median %.1f ms, %d turns)\n",
    join(", ", map { sprintf "%.1f", $_ } @ms), $s[$#s / 2], scalar @ms;
' "$work/app.err" "$work/provider.out"
