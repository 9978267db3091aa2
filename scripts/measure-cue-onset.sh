#!/usr/bin/env bash
# Measures the running program (not a test): for a few F13 holds, the time from the key
# going down, and from the log line "hold confirmed", to the moment the start cue's output
# stream appears on the sound server (`pactl subscribe` reports the new sink input). The
# sink's monitor is not used for timing: a null sink hands its audio out in bursts.
#
# Usage: scripts/measure-cue-onset.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs pulseaudio, pactl, paplay, xdotool, xmodmap, perl; Xvfb when DISPLAY is not set.
# TURNS overrides the number of holds (5); CUE the start cue (our chess_move recording).
set -u
program=${1:-build/brimble-dictate}
provider=${2:-build/tests/fake_provider}
turns=${TURNS:-5}
cue=${CUE:-$(cd "$(dirname "$0")/.." && pwd)/resources/sounds/chess_move.wav}

display_number=96
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl paplay xdotool xmodmap perl
xmodmap -e "keycode 191 = F13" || fail "cannot map F13"

start_null_microphone
pactl set-default-sink nullsink || fail "no sink nullsink"
play_tone 600
start_fake_provider "$provider" "Measured."

# Every line stamped with the wall clock (ns) as it is read.
stamp() { perl -MTime::HiRes=time -ne '$|=1; printf "%.0f %s", time * 1e9, $_'; }
pactl subscribe > >(stamp >"$work/events") 2>/dev/null &
pids+=($!)

export BRIMBLE_DICTATION_DATA="$work/data"
export BRIMBLE_DICTATION_NO_PROMPT=1
export OPENAI_API_KEY="sk-measure-0123456789abcdefghij"
export OPENAI_BASE_URL="http://127.0.0.1:$port"
"$program" --hotkey f13 --no-paste --polish-mode off --listen-cue-on "$cue" >"$work/app.out" \
  2> >(stamp >"$work/app.err") &
pids+=($!)
wait_for 30 grep -qs 'running — capsule is up' "$work/app.err" || fail "the program did not come up"
wait_for 15 grep -qs '\[brimble-dictate\] ready: ' "$work/app.err" || fail "no connection to the provider"
sleep 1

: >"$work/keys"
for ((t = 1; t <= turns; t++)); do
  perl -MTime::HiRes=time -e 'printf "%.0f\n", time * 1e9' >>"$work/keys"
  xdotool keydown F13
  sleep 1.2
  xdotool keyup F13
  sleep 2.5
done

# Pair each key-down and each hold confirmation with the first new sink input after it.
perl -e '
  my (@keys, @holds, @streams);
  open(my $k, "<", $ARGV[0]) or die; while (<$k>) { chomp; push @keys, $_ }
  open(my $log, "<", $ARGV[1]) or die; while (<$log>) { push @holds, $1 if /^(\d+) .*hold confirmed/ }
  open(my $ev, "<", $ARGV[2]) or die;
  while (<$ev>) { push @streams, $1 if /^(\d+) Event .new. on sink-input/ }
  sub report {
    my ($label, @from) = @_;
    my @ms;
    for my $f (@from) { my ($s) = grep { $_ > $f } @streams; push @ms, ($s - $f) / 1e6 if defined $s }
    die "no cues measured\n" unless @ms;
    my @s = sort { $a <=> $b } @ms;
    printf "%s -> cue stream: %s ms (median %.1f ms, %d turns)\n", $label,
      join(", ", map { sprintf "%.1f", $_ } @ms), $s[$#s / 2], scalar @ms;
  }
  report("key down", @keys);
  report("hold confirmed", @holds);
' "$work/keys" "$work/app.err" "$work/events"
