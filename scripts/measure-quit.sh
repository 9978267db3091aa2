#!/usr/bin/env bash
# Measures the running program (not a test): the time from SIGTERM to the process's end, in
# each state a quit can meet: idle, listening, finishing with a provider that reads nothing,
# just after the transcript arrived, polishing with a Responses server that never answers,
# and during the quiet update check with a DNS server that never answers. RUNS runs each
# (default 5); prints the median and the largest time per state, and checks that a transcript
# already received was printed. STATES picks some of the states (default all).
#
# Usage: scripts/measure-quit.sh [PROGRAM [FAKE_PROVIDER]]
#   defaults: build/brimble-dictate and build/tests/fake_provider
# Needs root (a network and mount namespace of its own, whose DNS server swallows queries),
# pulseaudio, pactl, paplay, xdotool, xmodmap, perl, python3; Xvfb when DISPLAY is unset.
set -u
program=$(realpath "${1:-build/brimble-dictate}")
provider=$(realpath "${2:-build/tests/fake_provider}")
runs=${RUNS:-5}

if [ -z "${QUIT_MEASURE_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root for its namespaces"; exit 1; }
  export QUIT_MEASURE_INSIDE=1
  exec unshare --net --mount -- bash ${QUIT_TRACE:+-x} "$0" "$program" "$provider"
fi
ip link set lo up
# An address besides loopback, as a real machine has: without one, lookups that ask only for
# configured address families give up before asking any DNS server.
ip link add quit0 type veth peer name quit1 && ip addr add 10.213.0.1/24 dev quit0 &&
  ip link set quit0 up && ip link set quit1 up
# Names are looked up at a DNS server on loopback that reads every query and answers none.
resolv=$(mktemp)
echo "nameserver 127.0.0.1" >"$resolv"
mount --bind "$resolv" /etc/resolv.conf
python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
while True:
    s.recvfrom(4096)
' &
swallow=$!

display_number=95
source "$(dirname "$0")/lib/measurement.sh" pulseaudio pactl paplay xdotool xmodmap perl python3
pids+=("$swallow")
xmodmap -e "keycode 191 = F13"
start_null_microphone
play_tone 3600

# quit_time STATE: SIGTERM to the program, then waits for its end; prints milliseconds.
quit_time() {
  local start end
  start=$(date +%s%N)
  kill -TERM "$app"
  wait "$app" 2>/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000)) >>"$work/times.$1"
}

log_has() { grep -q "$1" "$work/app.err"; }

# run_state STATE PROVIDER_OPTIONS: one run from a fresh program and provider.
run_state() {
  local state=$1
  start_fake_provider "$provider" "Quit test." ${2:-}
  start_program "$program" "sk-measure-0123456789abcdefghij"
  case "$state" in
  listening)
    xdotool keydown F13
    wait_for 15 log_has '^\[brimble-dictate\] listening: ' || fail "no turn"
    sleep 0.5
    ;;
  finishing | polishing | arrived)
    xdotool keydown F13
    wait_for 15 log_has '^\[brimble-dictate\] listening: ' || fail "no turn"
    sleep 1.8
    xdotool keyup F13
    if [ "$state" = polishing ]; then
      wait_for 15 log_has '^\[brimble-dictate\] finishing: Polishing with' || fail "no polishing"
    elif [ "$state" = arrived ]; then
      # SIGTERM as soon as the provider has sent the transcript.
      until grep -q '^completed ' "$work/provider.out"; do sleep 0.005; done
    else
      wait_for 15 log_has '^\[brimble-dictate\] finishing: ' || fail "no finishing"
    fi
    [ "$state" = arrived ] || sleep 0.3
    ;;
  update-check)
    sleep 4  # the first quiet check starts 3 s after start-up
    grep -q dictation-dns /proc/"$app"/task/*/comm 2>/dev/null && echo 1 >>"$work/kept.$state" ||
      echo 0 >>"$work/kept.$state"
    ;;
  esac
  quit_time "$state"
  xdotool keyup F13 2>/dev/null
  if [ "$state" = polishing ] || [ "$state" = arrived ]; then
    grep -qx "Quit test." "$work/app.out" && echo 1 >>"$work/kept.$state" ||
      echo 0 >>"$work/kept.$state"
  fi
  kill "${pids[-1]}" 2>/dev/null   # the program, already gone
  kill "${pids[-2]}" 2>/dev/null   # its provider
  wait "${pids[-2]}" 2>/dev/null
  unset 'pids[-1]' 'pids[-1]'
  rm -rf "$work/data"
}

for state in ${STATES:-idle listening finishing arrived polishing update-check}; do
  options=
  polish_mode=off
  update_feed=
  case "$state" in
  finishing) options="--stop-reading 1" ;;
  arrived) options="--stamp-completed 1" ;;
  polishing) options="--hold-http 1" polish_mode=standard ;;
  update-check) update_feed="https://updates.sonavel.test/latest.json" ;;
  esac
  export polish_mode update_feed
  for ((run = 1; run <= runs; run++)); do run_state "$state" "$options"; done
  sort -n "$work/times.$state" | awk -v s="$state" '{t[NR] = $1}
    END {m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
         printf "%-13s SIGTERM -> exit over %d runs: median %d ms, max %d ms\n", s, NR, m, t[NR]}'
  case "$state" in
  polishing | arrived) what="transcript printed before the end" ;;
  update-check) what="a lookup was waiting for DNS at SIGTERM" ;;
  *) continue ;;
  esac
  echo "              $what: $(grep -c 1 "$work/kept.$state") of $runs"
done
