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
