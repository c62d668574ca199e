#!/usr/bin/env bash
# The till program as staff meet it: sorvane-pos.exe under Wine against its own demo restaurant,
# signed in by typing into its window with xdotool. It checks that the sign-in screen is drawn in
# the till's own colours, that the sign-in and the bootstrap reach the restaurant, that the window
# then shows the main screen in the restaurant's colours, and that closing the window (Alt+F4) ends
# the program with exit code 0.
#   program_smoke_test.sh <sorvane-pos.exe> <fake-restaurant> <work-dir>
# Uses DISPLAY and WINEPREFIX when set (scripts/wine-run-tests sets both), else a private Xvfb with a
# Wine prefix of its own; everything it starts is stopped when it ends.
set -euo pipefail
program=${1:?usage: program_smoke_test.sh <sorvane-pos.exe> <fake-restaurant> <work-dir>}
restaurant=${2:?}
work=${3:?}
source "$(dirname "$0")/../../scripts/lib/desktop.sh"
desktop_begin program-smoke-test

# The sign-in screen's button before any restaurant is remembered, and the demo restaurant's own
# primary colour.
till_primary='#C8E01B'
restaurant_primary='#E4572E'

rm -rf "$work"
mkdir -p "$work"
desktop_display 1600x1200
desktop_start_restaurant "$restaurant" "$work/restaurant.log"
desktop_start_till "$program" "$work/appdata" "$work/till.log"

# shows NAME COLOUR OTHER: the window shows much of COLOUR and nothing of OTHER (kept as NAME.png).
shows() {
  desktop_shot "$work/$1.png"
  [ "$(desktop_pixels_of "$work/$1.png" "$2")" -gt 500 ] && [ "$(desktop_pixels_of "$work/$1.png" "$3")" -eq 0 ]
}

fail() {
  echo "program-smoke-test: $*" >&2
  [ -z "${till_window:-}" ] || desktop_shot "$work/failure.png" || true
  echo "(the window as it was: $work/failure.png)" >&2
  echo "--- the restaurant's log" >&2
  cat "$work/restaurant.log" >&2
  echo "--- the program's output" >&2
  tail -n 20 "$work/till.log" >&2
  exit 1
}

desktop_find_window "$desktop_patience"
[ "$client_width" -eq 1280 ] && [ "$client_height" -eq 800 ] ||
  fail "the till window's client area is ${client_width}x${client_height}, not 1280x800"
desktop_wait_for "$desktop_patience" "sign-in screen in the till's colours" shows sign-in "$till_primary" "$restaurant_primary" ||
  fail "the sign-in screen was not drawn"

desktop_sign_in || fail "the sign-in did not succeed"
desktop_requested POST /staff/login || fail "the sign-in did not reach the restaurant"
desktop_wait_for "$desktop_patience" "main screen in the restaurant's colours" shows main "$restaurant_primary" "$till_primary" ||
  fail "the window does not show the main screen after signing in"

# A click on the pane's heading (it does nothing) makes sure the till window has the keyboard.
desktop_click 170 173
xdotool key alt+F4
code=0
desktop_wait_till "$desktop_patience" || code=$?
[ "$code" -eq 0 ] || fail "the program ended with exit code $code after its window was closed"
echo "program-smoke-test: signed in, main screen shown, closed with exit code 0"
