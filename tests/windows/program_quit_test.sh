#!/usr/bin/env bash
# Closing the till right after signing in, while its photo downloads are still in flight, ends the
# program cleanly and promptly, every time. The demo restaurant answers photos late; each cycle
# starts sorvane-pos.exe, signs in by typing, waits until the restaurant has photo requests of this
# run, closes the window (Alt+F4) and expects exit code 0 within 10 s of the close, well before the
# photos would come. Every cycle runs; the failures are listed at the end.
#   program_quit_test.sh <sorvane-pos.exe> <fake-restaurant> <work-dir> [cycles, default 30]
# Uses DISPLAY and WINEPREFIX when set (scripts/wine-run-tests sets both), else a private Xvfb with a
# Wine prefix of its own; everything it starts is stopped when it ends.
set -euo pipefail
program=${1:?usage: program_quit_test.sh <sorvane-pos.exe> <fake-restaurant> <work-dir> [cycles]}
restaurant=${2:?}
work=${3:?}
cycles=${4:-30}
source "$(dirname "$0")/../../scripts/lib/desktop.sh"
desktop_begin program-quit-test

# Photos answered this much later: each close below comes while downloads run.
photo_delay_ms=30000
# From Alt+F4 to the program's end: about a second alone, a few on a machine busy with other work;
# a program that waited for its downloads would take the photos' delay.
quit_bound_ms=10000
till_primary='#C8E01B'

rm -rf "$work"
mkdir -p "$work"
desktop_display 1600x1200
desktop_start_restaurant "$restaurant" "$work/restaurant.log" --photo-delay-ms "$photo_delay_ms"

now_ms() { date +%s%3N; }
# alive PID: the process runs (an ended one may linger as a zombie until its parent takes its code).
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]
}
sign_in_shown() {
  desktop_shot "$work/sign-in.png"
  [ "$(desktop_pixels_of "$work/sign-in.png" "$till_primary")" -gt 500 ]
}

failures=()
# cycle N: one start, sign-in and close; answers non-zero (with the reason on standard error) when
# the cycle could not be run or the program did not end as it should.
cycle() {
  local n=$1 from code=0 closed took process gone=
  from=$(( $(wc -l <"$restaurant_log") + 1 ))
  desktop_start_till "$program" "$work/cycle-$n/appdata" "$work/cycle-$n/till.log"
  desktop_find_window "$desktop_patience"
  desktop_wait_for "$desktop_patience" "sign-in screen" sign_in_shown || return 1
  desktop_sign_in "$from" || return 1
  desktop_wait_for "$desktop_patience" "photo request" desktop_requested GET '/photos/.*' "$from" || return 1
  # The program's own process (the launcher, cmd.exe under Wine, ends after it and gives its code).
  process=$(desktop_till_process)
  [ -n "$process" ] || { echo "cycle $n: the program's process is not found" >&2; return 1; }
  # A click on the pane's heading (it does nothing) makes sure the till window has the keyboard.
  desktop_click 170 173
  closed=$(now_ms)
  xdotool key alt+F4
  while [ -z "$gone" ] || alive "$process"; do
    [ -n "$gone" ] || xdotool search --onlyvisible --name '^Sorvane POS$' >/dev/null 2>&1 || gone=$(now_ms)
    [ $(( $(now_ms) - closed )) -lt $(( quit_bound_ms + 7000 )) ] || break
    sleep 0.05
  done
  took=$(( $(now_ms) - closed ))
  if alive "$process"; then
    echo "cycle $n: still running ${took} ms after the close" >&2
    return 1
  fi
  desktop_wait_till || code=$?
  echo "cycle $n: exit code $code, window gone after $(( gone - closed )) ms, program ended after ${took} ms"
  [ "$code" -eq 0 ] && [ "$took" -le "$quit_bound_ms" ]
}

for n in $(seq "$cycles"); do
  if ! cycle "$n"; then
    failures+=("$n")
    # A cycle that could not finish leaves its program behind: stopped before the next one.
    if desktop_till_running; then
      pid=$(desktop_till_process)
      [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
      desktop_wait_till || true
    fi
  fi
done

if [ "${#failures[@]}" -gt 0 ]; then
  echo "program-quit-test: ${#failures[@]} of $cycles cycles failed: ${failures[*]} (logs in $work)" >&2
  exit 1
fi
echo "program-quit-test: $cycles cycles signed in and closed with photos in flight, each ended with 0 within ${quit_bound_ms} ms"
