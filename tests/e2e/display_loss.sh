#!/usr/bin/env bash
# The X server going away under the running program (logout, a killed server): it writes one
# log line, runs its close steps and ends with status 1 — never a crash, a hang or Xlib's own
# exit. Several rounds, since which connection notices first varies; the last ones with a
# card open (the ready guide), whose modal wait must notice too instead of spinning and
# filling the log.
#
# Usage: display_loss.sh PROGRAM
# Exit 77 (skipped) without Xvfb.
set -u
program=$1
command -v Xvfb >/dev/null 2>&1 || { echo "skipped: Xvfb is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v xdotool >/dev/null 2>&1 || { echo "skipped: xdotool is missing"; exit 77; }

for round in 1 2 3 4 5 card1 card2; do
  # A private server of our own, on a free display number.
  rm -f "$work/display" "$work/err"
  Xvfb -displayfd 1 -screen 0 1280x800x24 -noreset >"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 1 50); do grep -q '^[0-9]' "$work/display" 2>/dev/null && break; sleep 0.1; done
  display=":$(head -n1 "$work/display")"
  DISPLAY=$display OPENAI_API_KEY=sk-display-loss-0123456789abcdef \
    BRIMBLE_DICTATION_DATA="$work/data" OPENAI_BASE_URL=http://127.0.0.1:9/v1 \
    "$program" >"$work/out" 2>"$work/err" &
  app=$!
  for _ in $(seq 1 100); do grep -q 'running — capsule is up' "$work/err" && break; sleep 0.1; done
  grep -q 'running — capsule is up' "$work/err" || { echo "FAIL: round $round: no capsule"; cat "$work/err"; kill -9 $app $xvfb; exit 1; }
  if [[ $round == card* ]]; then
    # The ready guide comes up once the capsule is; its modal wait then runs the loop.
    timeout 15 env DISPLAY=$display xdotool search --sync --onlyvisible --limit 1 --name 'all set' \
      >/dev/null ||
      { echo "FAIL: round $round: no ready guide"; kill -9 $app $xvfb; exit 1; }
    rm -rf "$work/data"  # so the next round shows it again
  fi
  sleep 0.3
  kill -9 "$xvfb"
  wait "$xvfb" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app" 2>/dev/null; then
    echo "FAIL: round $round: still running 5 s after the X server went away"
    kill -9 "$app"
    exit 1
  fi
  wait "$app"
  status=$?
  lines=$(grep -c 'lost the X display' "$work/err")
  if [ "$status" != 1 ] || [ "$lines" != 1 ] ||
    grep -q 'XIO\|ran out of colors\|would exceed buffer size' "$work/err"; then
    echo "FAIL: round $round: status $status, $lines loss lines"
    tail -n 5 "$work/err"
    exit 1
  fi
  echo "round $round: status 1, one line: $(grep 'lost the X display' "$work/err")"
done
echo "1 passed, 0 failed"
