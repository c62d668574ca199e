#!/usr/bin/env bash
# Keys pressed while the menu's photos arrive never stop the till from answering. The program runs
# against the demo restaurant's large face at 1024 by 680, is signed in by typing, and once its
# photos have come, Tab and Shift+Tab are pressed in bursts beside busy loops on every core; after
# each burst the window must answer WM_NULL within 8 s, as Windows judges a window hung.
#   program_keys_test.sh <sorvane-pos.exe> <fake-restaurant> <window_answers.exe> <work-dir> [bursts]
# Uses DISPLAY and WINEPREFIX when set (scripts/wine-run-tests sets both), else a private Xvfb with a
# Wine prefix of its own; everything it starts is stopped when it ends.
set -euo pipefail
program=${1:?usage: program_keys_test.sh <sorvane-pos.exe> <fake-restaurant> <window_answers.exe> <work-dir> [bursts]}
restaurant=${2:?}
probe=${3:?}
work=${4:?}
bursts=${5:-12}
source "$(dirname "$0")/../../scripts/lib/desktop.sh"
desktop_begin program-keys-test

till_primary='#C8E01B'
# How long the window may leave WM_NULL unanswered: Windows calls a window hung after 5 s.
answer_ms=8000
# Each busy loop ends by itself after this long, should the script be killed before it stops them.
load_seconds=600
# The photos of the first screens of dishes, and the time they take to arrive and be drawn.
photos_wanted=40
photos_seconds=12

rm -rf "$work"
mkdir -p "$work"
desktop_display 1600x1200
desktop_start_restaurant "$restaurant" "$work/restaurant.log" --large
desktop_start_till "$program" "$work/appdata" "$work/till.log"

fail() {
  echo "program-keys-test: $*" >&2
  [ -z "${till_window:-}" ] || desktop_shot "$work/failure.png" || true
  echo "(the window as it was: $work/failure.png)" >&2
  echo "--- the program's output" >&2
  tail -n 20 "$work/till.log" >&2
  exit 1
}
sign_in_shown() {
  desktop_shot "$work/sign-in.png"
  [ "$(desktop_pixels_of "$work/sign-in.png" "$till_primary")" -gt 500 ]
}
photos_asked() { [ "$(grep -c '^request GET /photos/' "$restaurant_log" || true)" -ge "$photos_wanted" ]; }
answers() { "$desktop_root/scripts/wine-exec" "$probe" 'Sorvane POS' "$answer_ms" >>"$work/probe.log" 2>&1; }

desktop_find_window "$desktop_patience"
desktop_wait_for "$desktop_patience" "sign-in screen" sign_in_shown || fail "no sign-in screen"
desktop_sign_in || fail "the sign-in did not reach the restaurant"
desktop_resize 1024 680
desktop_wait_for "$desktop_patience" "the menu's photos" photos_asked || fail "no photos were asked for"
sleep "$photos_seconds"
echo "program-keys-test: the window measures ${client_width}x${client_height}"
answers || fail "the window did not answer before any key"

for _ in $(seq "$(nproc)"); do
  timeout "$load_seconds" sh -c 'while :; do :; done' &
  desktop_helper_pids+=($!)
done
# A click on the pane's heading (it does nothing) makes sure the till window has the keyboard.
desktop_click 170 173
for n in $(seq "$bursts"); do
  if [ $((n % 3)) -eq 0 ]; then keys=(shift+Tab shift+Tab shift+Tab shift+Tab); else keys=(Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab); fi
  xdotool key --delay 40 "${keys[@]}"
  answers || fail "the window did not answer within ${answer_ms} ms after burst $n of Tab and Shift+Tab"
done
echo "program-keys-test: $bursts bursts of Tab and Shift+Tab with photos loaded beside $(nproc) busy loops: the window answered after each"
