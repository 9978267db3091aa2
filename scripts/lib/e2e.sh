# The common start of the end-to-end tests. Set `fail_logs` (files under $work worth showing
# on failure; default app.err and provider.out), then source this with the tools the test
# needs as arguments, `--display` first when it needs an X display: it ends the test as
# skipped (status 77) when one is missing, defines `pids` and `fail MESSAGE`, and sources
# desktop-session.sh.
[ -n "${fail_logs+x}" ] || fail_logs=(app.err provider.out)
for tool in "$@"; do
  if [ "$tool" = --display ]; then
    [ -n "${DISPLAY:-}" ] || { echo "skipped: no DISPLAY"; exit 77; }
  else
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
  fi
done

pids=()
fail() {
  echo "FAIL: $*"
  for f in "${fail_logs[@]}"; do
    [ -f "$work/$f" ] && { echo "--- $f"; tail -n 40 "$work/$f"; }
  done
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/desktop-session.sh"
