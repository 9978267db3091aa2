# The common start of the measurement scripts (not tests). Set `program`, `provider` and
# `display_number`, then source this with the tools the script needs as arguments: it checks
# them and the two programs, defines `fail`, sources desktop-session.sh and starts a private
# Xvfb on :$display_number when DISPLAY is not set.
for tool in "$@"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool"; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ -x "$provider" ] || { echo "no fake provider at $provider"; exit 1; }

pids=()
fail() {
  echo "error: $*"
  [ -f "$work/app.err" ] && tail -n 20 "$work/app.err"
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/desktop-session.sh"

if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || fail "no DISPLAY and no Xvfb"
  Xvfb ":$display_number" -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$display_number"
  wait_for 10 xdotool getmouselocation >/dev/null 2>&1 || fail "Xvfb did not start"
fi

# hold_f13_turn TURN LANDED_CONDITION: dictates turn TURN by holding F13 long enough for the
# session to take it, then waits until `LANDED_CONDITION TURN` holds.
hold_f13_turn() {
  xdotool keydown F13
  wait_for 15 sh -c "[ \$(grep -c '^\[brimble-dictate\] listening: ' '$work/app.err') -ge $1 ]" ||
    fail "turn $1 did not start"
  sleep 1.8  # more than 100 ms of audio must reach the session
  xdotool keyup F13
  wait_for 20 "$2" "$1" || fail "turn $1 did not land"
}

# print_delays TURNS WHAT: the median, 95th percentile, minimum and maximum of the delays
# from each provider stamp in $work/sent to the matching one in $work/landed (milliseconds).
print_delays() {
  [ "$(wc -l <"$work/sent")" -eq "$1" ] || fail "$(wc -l <"$work/sent") completed events for $1 turns"
  paste -d' ' "$work/sent" "$work/landed" | awk '{printf "%.3f\n", $2 - $1}' | sort -n >"$work/delays"
  awk -v n="$1" -v what="$2" '
    { d[NR] = $1 }
    END {
      median = (n % 2) ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2
      p95 = d[int(0.95 * n + 0.999999)]
      printf "completed event -> %s over %d turns: median %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n", what, n, median, p95, d[1], d[n]
    }' "$work/delays"
}
