# Shared pieces for scripts that run the whole program on a desktop session of their own:
# a PulseAudio null sink as the microphone, the fake transcription provider, and the
# capsule's "Listen" menu item. Source it after defining `fail MESSAGE` and an array `pids`
# (the tests' e2e.sh and the measurements' measurement.sh do both); it sets `work` (a
# temporary folder removed on exit) and exports XDG_RUNTIME_DIR.

work=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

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

# start_private_pulseaudio MODULE SOURCE: a PulseAudio of our own with MODULE loaded and
# SOURCE as its default source.
start_private_pulseaudio() {
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-target="file:$work/pulse.log" \
    --load=module-native-protocol-unix --load="$1" &
  pids+=($!)
  wait_for 10 test -S "$XDG_RUNTIME_DIR/pulse/native" || fail "PulseAudio did not start"
  pactl set-default-source "$2" || fail "no source $2"
}

# A private PulseAudio whose default source is a null sink's monitor.
start_null_microphone() {
  start_private_pulseaudio "module-null-sink sink_name=nullsink rate=48000 channels=1" \
    nullsink.monitor
}

# play_tone SECONDS: a steady tone into the null sink (the session needs real audio).
play_tone() {
  perl -e "print pack('s<*', (1234) x (48000 * $1))" >"$work/tone.raw"
  paplay --raw --format=s16le --rate=48000 --channels=1 --device=nullsink "$work/tone.raw" \
    2>/dev/null &
  pids+=($!)
}

# start_fake_provider PROGRAM TRANSCRIPT [OPTIONS...]: sets `port`.
start_fake_provider() {
  rm -f "$work/provider.out"  # an earlier provider's line must not be taken for this one's
  "$1" --port 0 --transcript "$2" "${@:3}" >"$work/provider.out" &
  pids+=($!)
  wait_for 10 grep -q 'listening on 127.0.0.1:' "$work/provider.out" ||
    fail "fake provider did not start"
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/provider.out")
}

# start_program PROGRAM KEY: runs it against the fake provider, with --no-paste unless
# `paste=1`, polishing off unless `polish_mode` names a mode, and with the options in
# `program_args`; sets `app`.
start_program() {
  export BRIMBLE_DICTATION_DATA="$work/data"
  export BRIMBLE_DICTATION_NO_PROMPT=1
  export OPENAI_API_KEY="$2"
  export OPENAI_BASE_URL="http://127.0.0.1:$port"
  # The quiet update checks stay on this computer too.
  export SONAVEL_UPDATE_FEED="${update_feed:-https://127.0.0.1:9/latest.json}"
  local no_paste=--no-paste
  [ "${paste:-0}" = 1 ] && no_paste=
  rm -f "$work/app.out" "$work/app.err"
  # shellcheck disable=SC2086 # `program_args` holds words for the program
  "$1" $no_paste ${program_args:-} --polish-mode "${polish_mode:-off}" --no-listen-cue >"$work/app.out" \
    2>"$work/app.err" &
  app=$!
  pids+=($app)
  wait_for 30 grep -q 'running — capsule is up' "$work/app.err" || fail "the program did not come up"
  wait_for 15 grep -q '^\[brimble-dictate\] ready: ' "$work/app.err" ||
    fail "no connection to the provider"
  window=$(xdotool search --sync --onlyvisible --limit 1 --name '^Sonavel$') ||
    fail "no capsule window"
}

# click_in WINDOW X Y: a left click at a point of the window.
click_in() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3))
  sleep 0.2
  xdotool click 1
}

# Opens the vocabulary window from the capsule's menu ("Listen", "Look", "Polish",
# "Vocabulary…", chosen with the keyboard); sets `vocabulary`.
open_vocabulary_window() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  xdotool search --sync --onlyvisible --limit 1 --name '^capsule_menu$' >/dev/null || fail "no menu"
  sleep 0.3
  xdotool key Down Down Down Down Return
  vocabulary=$(xdotool search --sync --onlyvisible --limit 1 --name '^Sonavel Vocabulary$') ||
    fail "no vocabulary window"
  sleep 0.5
}

# Clicks Add… in the vocabulary window (116 points from the right edge, in the row 124 points
# above the bottom); sets `editor`.
open_vocabulary_editor() {
  eval "$(xdotool getwindowgeometry --shell "$vocabulary")"
  click_in "$vocabulary" $((WIDTH - 116 + 44)) $((HEIGHT - 124 + 14))
  editor=$(xdotool search --sync --onlyvisible --limit 1 --name '^Add vocabulary entry$') ||
    fail "no editor"
  sleep 0.5
}

# Right-click the capsule and choose "Listen" (the first item; its right end stays clear of
# the capsule under the menu).
choose_listen() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  local menu
  menu=$(xdotool search --sync --onlyvisible --limit 1 --name '^capsule_menu$') || fail "no menu"
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + WIDTH - 15)) $((Y + 8))
  sleep 0.2
  xdotool click 1
}

# dictate_from_capsule EXPECTED: one turn started and stopped with "Listen"; the program
# (with --no-paste) must print EXPECTED.
dictate_from_capsule() {
  choose_listen
  wait_for 15 grep -q '^\[brimble-dictate\] listening: ' "$work/app.err" || fail "the turn did not start"
  sleep 3  # the first capture block arrives 1-1.5 s after the stream starts
  choose_listen
  wait_for 25 test -s "$work/app.out" || fail "no transcript printed"
  sleep 0.2
  printf '%s\n' "$1" | cmp -s - "$work/app.out" ||
    fail "printed $(od -c "$work/app.out" | head -n 5)"
}

# A D-Bus session bus of our own, exported as DBUS_SESSION_BUS_ADDRESS: it starts the
# accessibility bus (at-spi-bus-launcher) and its registry when an application asks, and
# they end with it.
start_private_session_bus() {
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" 2>"$work/bus.log" &
  pids+=($!)
  wait_for 10 test -s "$work/bus.address" || fail "dbus-daemon did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  unset AT_SPI_BUS_ADDRESS
}

# start_private_keyring: a private session bus with a throw-away GNOME Keyring on it, whose
# login keyring is unlocked by `keyring_password`; nothing of the user's is touched. Defines
# `in_keyring` (the stored key, if any).
keyring_password=throw-away-password
start_private_keyring() {
  start_private_session_bus
  mkdir -p "$work/home/data"
  printf %s "$keyring_password" | env -u DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true' ||
    fail "no Secret Service"
}
in_keyring() { secret-tool lookup service sonavel-openai account "${USER:-$(id -un)}" 2>/dev/null; }

# start_gtk_fields: the GTK 3 window of tests/support/gtk_fields.py, fed commands through a
# FIFO; `gtk_command LINE` sends one and waits for its answer. Its state is in
# $work/fields.json, the texts that land in $work/landed.txt.
start_gtk_fields() {
  mkfifo "$work/fields.in"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/gtk_fields.py" \
    "$work/fields.json" "$work/landed.txt" <"$work/fields.in" >"$work/fields.out" \
    2>"$work/fields.err" &
  pids+=($!)
  exec 4>"$work/fields.in"
  wait_for 10 grep -q '^ready' "$work/fields.out" || fail "the GTK window did not come up"
}
gtk_command() {
  local answers
  answers=$(grep -c . "$work/fields.out")
  echo "$1" >&4
  wait_for 5 sh -c "[ \$(grep -c . '$work/fields.out') -gt $answers ]" || fail "no answer to $1"
  tail -n 1 "$work/fields.out" | grep -q '^ok' || fail "$1: $(tail -n 1 "$work/fields.out")"
}
# field_json NAME KEY: one value of a field's state (text, caret or focused).
field_json() {
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]][sys.argv[3]])' \
    "$work/fields.json" "$1" "$2"
}

# stop_program: Control-C to the program, which must end with status 0.
stop_program() {
  kill -INT "$app"
  wait "$app"
  local status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after Control-C"
}
