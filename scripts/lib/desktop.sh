# Sourced by the scripts that run the till program itself under Wine (scripts/demo,
# scripts/screenshots, bench/startup and the program's smoke test): a display, the demo restaurant,
# the program and its window, and input through xdotool. `desktop_stop` (set as the EXIT trap by
# `desktop_begin`) stops exactly what these functions started: the program, the restaurant, the
# Wine prefix taken for the run with its wineserver, and the Xvfb.

desktop_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$desktop_root/scripts/lib/wineprefix.sh"

desktop_xvfb_pid=
desktop_restaurant_pid=
desktop_till_pid=
desktop_helper_pids=()  # background helpers of the calling script, stopped first
desktop_stopping=false

desktop_fail() {
  echo "$desktop_name: $*" >&2
  exit 1
}

# desktop_begin NAME: names the messages and installs the clean-up for every way the script ends.
desktop_begin() {
  desktop_name=$1
  trap desktop_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# The Windows build, its program and the demo restaurant built beside it.
desktop_build_dir=$desktop_root/build/windows
desktop_program=$desktop_build_dir/src/app/sorvane-pos.exe
desktop_restaurant_program=$desktop_build_dir/fake-restaurant-host/fake-restaurant

# desktop_build: configures the windows preset and builds the program and the demo restaurant,
# sharing the compiler cache with every other clone; ninja's progress lines are left out.
desktop_build() {
  local log="$desktop_root/build/windows-configure.log"
  export CCACHE_BASEDIR="$desktop_root" CCACHE_NOHASHDIR=true
  mkdir -p "$desktop_root/build"
  (cd "$desktop_root" && cmake --preset windows) >"$log" 2>&1 ||
    { cat "$log" >&2; desktop_fail "configuring the Windows build failed"; }
  (cd "$desktop_root" &&
    cmake --build --preset windows -j "${SORVANE_JOBS:-$(nproc)}" --target sorvane-pos fake_restaurant_host 2>&1 |
      { grep -v '^\[[0-9]*/[0-9]*\] ' || true; }
    exit "${PIPESTATUS[0]}") || desktop_fail "building the Windows program failed"
}

# desktop_start_xvfb WIDTHxHEIGHT: a private Xvfb on a display it picks itself (-displayfd, so two
# runs starting at once never share one); sets DISPLAY. A new display has a Wine prefix of its own:
# a copy of the one in use, taken here.
desktop_start_xvfb() {
  local size=$1 number_file display=
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  desktop_xvfb_pid=$!
  for _ in $(seq 200); do
    display=$(head -n1 "$number_file")
    [ -n "$display" ] && break
    kill -0 "$desktop_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  [ -n "$display" ] || desktop_fail "Xvfb did not start"
  export DISPLAY=":$display"
  wineprefix_take || desktop_fail "no Wine prefix for the display"
}

# desktop_display WIDTHxHEIGHT: the display the caller gave (DISPLAY), with the caller's prefix when
# it gave one (scripts/wine-run-tests gives its tests both) and a copy of the set-up's when not;
# without a display, a private Xvfb of that size with a prefix of its own.
desktop_display() {
  if [ -z "${DISPLAY:-}" ]; then
    desktop_start_xvfb "$1"
  elif [ -z "${WINEPREFIX:-}" ]; then
    wineprefix_take || desktop_fail "no Wine prefix for the display"
  fi
}

# desktop_start_restaurant PROGRAM LOG [OPTION...]: the demo restaurant on a free loopback port,
# with the restaurant's own options; its output ("port N", then one line per request) goes to LOG.
# Sets restaurant_url and restaurant_log.
desktop_start_restaurant() {
  local program=$1 log=$2 port
  restaurant_log=$log
  "$program" "${@:3}" >"$log" 2>&1 &
  desktop_restaurant_pid=$!
  for _ in $(seq 200); do
    port=$(awk '/^port /{print $2; exit}' "$log" 2>/dev/null)
    [ -n "$port" ] && break
    kill -0 "$desktop_restaurant_pid" 2>/dev/null || desktop_fail "the demo restaurant did not start: $(cat "$log")"
    sleep 0.05
  done
  [ -n "$port" ] || desktop_fail "the demo restaurant did not say its port"
  restaurant_url=http://127.0.0.1:$port
}

# desktop_stop_restaurant: stops the demo restaurant started last.
desktop_stop_restaurant() {
  [ -n "$desktop_restaurant_pid" ] || return 0
  kill "$desktop_restaurant_pid" 2>/dev/null || true
  wait "$desktop_restaurant_pid" 2>/dev/null || true
  desktop_restaurant_pid=
}

# desktop_windows_path PATH: the Linux path as Wine's drive Z: names it.
desktop_windows_path() { echo "Z:${1//\//\\}"; }

# desktop_start_till PROGRAM APPDATA LOG: sorvane-pos.exe under Wine against restaurant_url, its
# settings in the Linux folder APPDATA (created), its output in LOG. Wine sets APPDATA from the
# prefix's profile whatever the Linux environment says, so cmd sets it for the program. Sets
# desktop_till_pid: the launcher, which ends with the program and gives its exit code.
desktop_start_till() {
  local program=$1 appdata=$2 log=$3
  mkdir -p "$appdata"
  SORVANE_URL=$restaurant_url "$desktop_root/scripts/wine-exec" cmd /c \
    "set APPDATA=$(desktop_windows_path "$appdata")&& $(desktop_windows_path "$program")" >"$log" 2>&1 &
  desktop_till_pid=$!
  desktop_till_program=$program
}

# desktop_till_process: the Linux process id of the program itself (not its launcher): the process
# running this program with this run's SORVANE_URL. Empty when it is not running.
desktop_till_process() {
  local wanted proc first
  wanted=$(desktop_windows_path "$desktop_till_program")
  for proc in /proc/[0-9]*; do
    # Read by the shell itself: a process started per entry of /proc takes seconds on a busy machine.
    first=
    { IFS= read -r -d '' first <"$proc/cmdline"; } 2>/dev/null || true
    [ "$first" = "$wanted" ] || continue
    { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qx "SORVANE_URL=$restaurant_url" || continue
    echo "${proc#/proc/}"
    return 0
  done
}

# desktop_till_running: whether the program's launcher has not ended yet (an ended child stays a
# zombie until waited for, so kill -0 alone would say yes).
desktop_till_running() {
  local state
  [ -n "$desktop_till_pid" ] || return 1
  state=$(awk '{print $3}' "/proc/$desktop_till_pid/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# desktop_wait_till [SECONDS]: waits for the program to end (at most SECONDS, then fails); returns
# its exit code.
desktop_wait_till() {
  local code=0 deadline
  if [ $# -gt 0 ]; then
    deadline=$(( $(date +%s) + $1 ))
    while desktop_till_running; do
      [ "$(date +%s)" -lt "$deadline" ] || desktop_fail "the program did not end within $1s"
      sleep 0.1
    done
  fi
  wait "$desktop_till_pid" || code=$?
  desktop_till_pid=
  return "$code"
}

# desktop_find_window SECONDS: waits for the visible till window; sets till_window (its X id) and
# client_x/client_y, the screen position of its client area's top-left corner.
desktop_find_window() {
  local seconds=$1 deadline
  deadline=$(( $(date +%s) + seconds ))
  till_window=
  while [ -z "$till_window" ]; do
    till_window=$(xdotool search --onlyvisible --name '^Sorvane POS$' 2>/dev/null | head -n1 || true)
    [ -n "$till_window" ] && break
    [ -n "$desktop_till_pid" ] && ! desktop_till_running && desktop_fail "the program ended before its window appeared"
    [ "$(date +%s)" -lt "$deadline" ] || desktop_fail "no till window within ${seconds}s"
    sleep 0.1
  done
  desktop_measure_window
}

# desktop_measure_window: window_x/window_y/window_width/window_height, the frame Wine draws
# around till_window, and client_x/client_y/client_width/client_height, its client area inside
# that frame: equal borders left, right and below, the caption above.
desktop_measure_window() {
  local border=4
  eval "$(xdotool getwindowgeometry --shell "$till_window" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/window_\L\1=/p')"
  client_x=$((window_x + border)) client_width=$((window_width - 2 * border))
  client_y=$((window_y + desktop_caption)) client_height=$((window_height - desktop_caption - border))
}
# The caption's height including the top border, as Wine 8 draws it with the prefix's default theme.
desktop_caption=23

# How long a wait for something the program is expected to do may last (seconds): these scripts run
# beside other work, where a start or a frame that takes a second alone can take many; a wait ends as
# soon as what it waits for has happened, and this limit only turns a fault into a failure.
desktop_patience=60

# desktop_click X Y: a left click at client position X, Y of the window where it is now.
desktop_click() {
  desktop_measure_window
  xdotool mousemove --sync $((client_x + $1)) $((client_y + $2)) click 1
}

# desktop_wait_for SECONDS WHAT COMMAND...: runs COMMAND every fifth of a second until it succeeds;
# fails (saying what it waited for) after SECONDS, or at once when the program has ended.
desktop_wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$(( $(date +%s) + seconds ))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "$desktop_name: no $what within ${seconds}s" >&2; return 1; }
    if [ -n "$desktop_till_pid" ] && ! desktop_till_running; then
      echo "$desktop_name: the program ended while waiting for $what" >&2
      return 1
    fi
    sleep 0.2
  done
}

# desktop_pixels_of FILE COLOUR: how many pixels of the picture FILE have COLOUR (within a small
# tolerance).
desktop_pixels_of() {
  convert "$1" -alpha off -fuzz 4% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info:
}

# desktop_requested METHOD TARGET-PATTERN [FROM-LINE]: whether the restaurant logged such a request
# (at or after line FROM-LINE of its log).
desktop_requested() {
  tail -n +"${3:-1}" "$restaurant_log" | grep -q "^request $1 $2\$"
}

# desktop_focused X Y: whether the text input around client position X, Y shows its focus ring (a
# border in the till's own primary colour, as on a first start): the frame with the input focused
# has been drawn, so typing now reaches it.
desktop_focused() {
  local shot
  shot=$(mktemp --suffix=.png)
  desktop_shot "$shot" $(($1 - 250)) $(($2 - 25)) 500 50
  local ring
  ring=$(desktop_pixels_of "$shot" '#C8E01B')
  rm -f "$shot"
  [ "$ring" -gt 300 ]
}

# desktop_focus_input X Y: clicks the text input at client position X, Y and waits until it shows
# its focus ring. A click that lands while the window is still taking the pointer may not focus
# it; a person who sees no ring for a while clicks again, and so does this, once.
desktop_focus_input() {
  desktop_click "$1" "$2"
  desktop_wait_for 5 "focus ring at $1,$2" desktop_focused "$1" "$2" 2>/dev/null && return 0
  echo "$desktop_name: the click at $1,$2 did not focus the input; clicking again, as a person would" >&2
  desktop_click "$1" "$2"
  desktop_wait_for "$desktop_patience" "focus ring at $1,$2" desktop_focused "$1" "$2"
}

# desktop_sign_in [FROM-LINE]: signs in as the demo's staff member by typing into the sign-in screen
# of a first start (its e-mail and password fields at 1280 by 800), each field typed into once it
# shows its focus, and waits until the sign-in has succeeded: the till asks the restaurant for its
# bootstrap (at or after line FROM-LINE of its log).
desktop_sign_in() {
  local from=${1:-1}
  desktop_focus_input 1040 426 || return 1
  desktop_type staff@demo.test
  desktop_focus_input 1040 514 || return 1
  desktop_type demo
  xdotool key Return
  desktop_wait_for "$desktop_patience" "signed-in bootstrap request" desktop_requested GET /staff/api/bootstrap "$from"
}

# desktop_type TEXT: types TEXT into the focused element.
desktop_type() {
  xdotool type --delay 15 -- "$1"
}

# desktop_drag FROM_X FROM_Y TO_X TO_Y: a left-button drag between screen positions, as a hand does
# it (Wine runs its own move and size loops for the frame it draws); measures the window again.
desktop_drag() {
  xdotool mousemove --sync "$1" "$2" mousedown 1
  sleep 0.2
  xdotool mousemove --sync $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
  sleep 0.1
  xdotool mousemove --sync "$3" "$4"
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
  desktop_measure_window
}

# desktop_resize WIDTH HEIGHT: moves the window by its caption to the screen's top-left corner, then
# sizes its client area to WIDTH by HEIGHT by its bottom-right corner (the till keeps at least its
# minimum size). The screen must have room for it.
desktop_resize() {
  desktop_measure_window
  desktop_drag $((window_x + 300)) $((window_y + 10)) 300 10
  local corner_x=$((window_x + window_width - 2)) corner_y=$((window_y + window_height - 2))
  desktop_drag "$corner_x" "$corner_y" $((corner_x + $1 - client_width)) $((corner_y + $2 - client_height))
}

# desktop_shot FILE [X Y WIDTH HEIGHT]: a PNG of the till window's client area (or a part of it).
desktop_shot() {
  local file=$1
  if [ $# -ge 5 ]; then
    import -silent -window root -crop "${4}x${5}+$((client_x + $2))+$((client_y + $3))" +repage "$file"
  else
    import -silent -window root -crop "${client_width}x${client_height}+${client_x}+${client_y}" +repage "$file"
  fi
}

# desktop_stop: stops what was started, the program first, the Xvfb last.
desktop_stop() {
  $desktop_stopping && return 0
  desktop_stopping=true
  # Clean-up goes on past any failing step (a `return` inside an exit trap even reports the status
  # the script exited with, hence the explicit statuses above).
  set +e
  local pid
  for pid in "${desktop_helper_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if desktop_till_running; then
    pid=$(desktop_till_process)
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    kill "$desktop_till_pid" 2>/dev/null || true
    wait "$desktop_till_pid" 2>/dev/null || true
  fi
  wineprefix_drop
  if [ -n "$desktop_restaurant_pid" ]; then
    kill "$desktop_restaurant_pid" 2>/dev/null || true
    wait "$desktop_restaurant_pid" 2>/dev/null || true
  fi
  if [ -n "$desktop_xvfb_pid" ]; then
    kill "$desktop_xvfb_pid" 2>/dev/null || true
    wait "$desktop_xvfb_pid" 2>/dev/null || true
  fi
}
