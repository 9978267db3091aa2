#!/usr/bin/env bash
# End to end: the real program, with the fake provider as its transcription service and a
# PulseAudio null sink's monitor as its microphone, records one turn started and stopped
# from the capsule's "Listen" item and prints the scripted transcript (--no-paste).
#
# Usage: listen_from_capsule.sh PROGRAM FAKE_PROVIDER
# Exit 77 (skipped) without a display or the audio and X tools it needs.
set -u
program=$1
provider=$2
transcript="Scripted dictation from the capsule."


fail_logs=(app.err provider.out pulse.log)
source "$(dirname "$0")/../../scripts/lib/e2e.sh" --display pulseaudio pactl paplay xdotool perl

start_null_microphone
start_fake_provider "$provider" "$transcript"
# The provider does not listen to the tone; the session needs more than 100 ms of audio to
# commit the turn.
play_tone 60
start_program "$program" "sk-e2e-0123456789abcdefghijklmn"

dictate_from_capsule "$transcript"
stop_program
echo "PASS"
