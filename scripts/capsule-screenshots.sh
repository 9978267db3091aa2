#!/usr/bin/env bash
# Photographs the real capsule (not a test): every look in "ready", "listening", "finishing"
# and "busy", and the three alert pills, on a private Xvfb, once with the window cut to its
# shape (no compositing manager) and once blended by xcompmgr with the glow margin. Writes
# contact sheets at 1× and magnified 4× (nearest neighbour) into OUT (default docs/).
#
# Usage: scripts/capsule-screenshots.sh [GALLERY [OUT]]   default build/tests/capsule_gallery
# Needs Xvfb, xcompmgr, xsetroot, xdotool, ImageMagick (import, convert, montage).
set -u
gallery=${1:-build/tests/capsule_gallery}
out=${2:-docs}
display_number=96
for tool in Xvfb xcompmgr xsetroot xdotool import convert montage; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool"; exit 1; }
done
[ -x "$gallery" ] || { echo "no gallery program at $gallery"; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb ":$display_number" -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display_number"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
# The shaped sheet's desktop; xcompmgr paints its own grey instead.
xsetroot -solid '#6f7d91'

looks=(classic glow anamorphic alien)
states=(ready listening finishing busy)
alerts=("connecting|" "warning|Microphone is busy; try again." "error|Cannot connect to the transcription provider.")

# shot NAME LOOK STATE WIDTH [MESSAGE]: one capsule at the screen's centre, cropped to WIDTH × 100.
shot() {
  local name=$1 look=$2 state=$3 width=$4 message=${5:-}
  "$gallery" "$look" "$state" 640 400 2500 "$message" >"$work/gallery.out" 2>/dev/null &
  local pid=$!
  for _ in $(seq 50); do grep -q shown "$work/gallery.out" && break; sleep 0.1; done
  sleep 0.3
  import -window root -crop "${width}x100+$((640 - width / 2))+350" +repage "$work/$name.png"
  wait "$pid"
}

# sheet MODE: the 1× and 4× contact sheets of one way of showing the window.
sheet() {
  local mode=$1 tiles=() big=()
  for look in "${looks[@]}"; do
    for state in "${states[@]}"; do
      shot "$mode-$look-$state" "$look" "$state" 100
      tiles+=(-label "$look $state" "$work/$mode-$look-$state.png")
    done
  done
  for alert in "${alerts[@]}"; do
    local state=${alert%%|*}
    shot "$mode-alert-$state" alien "$state" 460 "${alert#*|}"
    tiles+=(-label "$state" "$work/$mode-alert-$state.png")
  done
  for ((i = 0; i < ${#tiles[@]}; i += 3)); do
    local file=${tiles[i + 2]}
    convert "$file" -filter point -resize 400% "${file%.png}-4x.png"
    big+=(-label "${tiles[i + 1]}" "${file%.png}-4x.png")
  done
  montage "${tiles[@]:0:48}" -tile 4x -geometry +6+6 -background '#1e222a' -fill '#e6e9ef' \
    "$work/$mode-looks.png"
  montage "${tiles[@]:48}" -tile 3x -geometry +6+6 -background '#1e222a' -fill '#e6e9ef' \
    "$work/$mode-alerts.png"
  convert "$work/$mode-looks.png" "$work/$mode-alerts.png" -background '#1e222a' -gravity center \
    -append "$out/capsule-$mode-1x.png"
  montage "${big[@]:0:48}" -tile 4x -geometry +8+8 -background '#1e222a' -fill '#e6e9ef' \
    -pointsize 28 "$out/capsule-$mode-4x.png"
  montage "${big[@]:48}" -tile 1x -geometry +8+8 -background '#1e222a' -fill '#e6e9ef' \
    -pointsize 28 "$out/capsule-$mode-alerts-4x.png"
  echo "wrote $out/capsule-$mode-1x.png, -4x.png, -alerts-4x.png"
}

sheet shaped
xcompmgr >/dev/null 2>&1 &
pids+=($!)
sleep 1
sheet composited
