#!/usr/bin/env bash
# End to end: the real program dictates into real X11 applications from Debian, each focused
# in turn: xterm, rxvt-unicode and a VTE terminal (lxterminal) running `cat` into a file, gvim
# and Emacs editing a file, and a GTK editor (mousepad). The transcript is a Unicode line with
# a spoken list after it, so it arrives as several lines. What the application received is
# read back (the terminal's raw input, the editor's saved file) and must be the text exactly:
# nothing before or after it, no ^V, no escape sequence of the hotkey, no "<F13>". The
# clipboard and the primary selection hold again what they held before.
#
# Usage: [APPS="xterm urxvt ..."] insert_into_x11_apps.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without a display or the audio and X tools it needs; an application that
# is not installed is skipped with a line saying so.
set -u
program=$1
provider=$2
apps=${APPS:-xterm urxvt lxterminal gvim emacs mousepad}
spoken="Crème brûlée ✓ for Zoë — my list number one apples number two pears"
expected=$'Crème brûlée ✓ for Zoë — my list:\n\n1. Apples.\n2. Pears.'

fail_logs=(app.err app.out provider.out)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool xmodmap \
  xclip perl

xmodmap -e "keycode 191 = F13" # absent from Xvfb's default keymap
start_null_microphone
start_fake_provider "$provider" "$spoken"
play_tone 600
export BRIMBLE_DICTATION_DATA="$work/data"
paste=1 start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

# The application's window: the newest visible one of its class.
window_of() {
  wait_for 20 sh -c "xdotool search --onlyvisible --class '$1' >/dev/null" || return 1
  found=$(xdotool search --onlyvisible --class "$1" | tail -n 1)
}
# One turn: hold F13 for three seconds while the tone plays, and wait for the outcome line.
dictate() {
  local before
  before=$(grep -c '^\[brimble-dictate\] insert: ' "$work/app.err")
  xdotool keydown F13
  sleep 3 # the first capture block arrives 1-1.5 s after the stream starts
  xdotool keyup F13
  wait_for 25 sh -c "[ \$(grep -c '^\[brimble-dictate\] insert: ' '$work/app.err') -gt $before ]" ||
    fail "$target: no insertion outcome"
  outcome=$(grep '^\[brimble-dictate\] insert: ' "$work/app.err" | tail -n 1)
  echo "$target: $outcome"
  case "$outcome" in
    *"insert: inserted ("*) ;;
    *) fail "$target: $outcome" ;;
  esac
}
selections_back() {
  sleep 0.3 # past the restore delay
  [ "$(xclip -o -selection clipboard)" = "held before" ] ||
    fail "$target: the clipboard holds '$(xclip -o -selection clipboard)'"
  [ "$(xclip -o -selection primary)" = "selected before" ] ||
    fail "$target: the primary selection holds '$(xclip -o -selection primary)'"
}
# The file must hold the expected text; editors may end it with one newline of their own.
exact() {
  local got
  got=$(cat "$1"; printf x)
  got=${got%x}
  got=${got%$'\n'}
  [ "$got" = "$expected" ] || fail "$target received: $(printf %q "$(cat "$1")")"
}

for target in $apps; do
  out="$work/$target.txt"
  : >"$out"
  case $target in
    xterm | urxvt | lxterminal)
      command -v "$target" >/dev/null || { echo "skipped $target: not installed"; continue; }
      reader="$work/$target.sh"
      printf '#!/bin/sh\necho ready >"%s.ready"\nexec cat >"%s"\n' "$out" "$out" >"$reader"
      chmod +x "$reader"
      case $target in
        lxterminal) "$target" --no-remote -e "$reader" >/dev/null 2>&1 & ;;
        *) "$target" -e "$reader" >/dev/null 2>&1 & ;;
      esac
      pids+=($!)
      class=$target
      [ "$target" = urxvt ] && class=URxvt
      window_of "$class" || fail "$target did not open"
      wait_for 10 test -s "$out.ready" || fail "$target: the reader did not start"
      ;;
    gvim)
      command -v gvim >/dev/null || { echo "skipped gvim: not installed"; continue; }
      gvim -f -i NONE "$out" >/dev/null 2>&1 &
      pids+=($!)
      window_of Gvim || fail "gvim did not open"
      ;;
    emacs)
      command -v emacs >/dev/null || { echo "skipped emacs: not installed"; continue; }
      emacs -Q --no-splash "$out" >/dev/null 2>&1 &
      pids+=($!)
      window_of Emacs || fail "emacs did not open"
      ;;
    mousepad)
      command -v mousepad >/dev/null || { echo "skipped mousepad: not installed"; continue; }
      mousepad "$out" >/dev/null 2>&1 &
      pids+=($!)
      window_of Mousepad || fail "mousepad did not open"
      ;;
  esac
  editor_pid=${pids[-1]}
  sleep 1 # drawn and ready for keys
  xdotool windowfocus --sync "$found" 2>/dev/null
  [ "$target" = gvim ] && { xdotool key i; sleep 0.3; }
  printf 'held before' | xclip -selection clipboard >/dev/null 2>&1
  printf 'selected before' | xclip -selection primary >/dev/null 2>&1
  dictate
  selections_back
  case $target in
    xterm | urxvt | lxterminal)
      # rxvt-unicode asks before pasting several lines ("Pasting 3 control characters,
      # continue?"); the user says yes.
      [ "$target" = urxvt ] && { sleep 0.3; xdotool key y; sleep 0.3; }
      xdotool key ctrl+d ctrl+d
      wait_for 10 sh -c "! kill -0 $editor_pid 2>/dev/null" || { import -window root /tmp/fail-$target.png; fail "$target: cat did not end ($(printf %q "$(cat "$out")"))"; }
      ;;
    gvim)
      xdotool key Escape
      xdotool type ':wq'
      xdotool key Return
      ;;
    emacs)
      xdotool key ctrl+x ctrl+s
      sleep 0.5
      xdotool key ctrl+x ctrl+c
      ;;
    mousepad)
      xdotool key ctrl+s
      sleep 0.5
      xdotool key ctrl+q
      ;;
  esac
  wait_for 10 sh -c "! kill -0 $editor_pid 2>/dev/null" || fail "$target did not close"
  exact "$out"
  echo "$target: exact"
done

stop_program
echo "PASS"
