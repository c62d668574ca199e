# Sourced by scripts/wine-exec and scripts/lib/desktop.sh: Wine prefixes of a run's own.
# A prefix has one wineserver, and its windows live on the X display of the first program that
# showed one: a program of another run on another display, sharing the prefix, makes its windows
# the children of windows that display does not have, and dies of X's BadWindow. So the set-up's
# prefix (scripts/setup) never serves a display: the programs without windows (the build's shader
# compiler) share it, and a run with a display takes a copy of it, with its own wineserver, and
# removes both when it ends. The copy keeps the set-up's settings (unmanaged windows, quiet crashes).

wineprefix_shared=${SORVANE_DEPS:-$HOME/.cache/sorvane}/wineprefix
wineprefix_own=

# wineprefix_take: copies the prefix in use (WINEPREFIX, else the set-up's) into a new folder of
# this run's own and exports that as WINEPREFIX. Four seconds and 700 MB on a plain disk.
wineprefix_take() {
  local from=${WINEPREFIX:-$wineprefix_shared}
  [ -f "$from/system.reg" ] || { echo "no Wine prefix at $from: run scripts/setup" >&2; return 1; }
  wineprefix_own=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-wineprefix.XXXXXX") || return 1
  cp -a --reflink=auto "$from/." "$wineprefix_own/" ||
    { echo "copying the Wine prefix $from failed" >&2; rm -rf "$wineprefix_own"; wineprefix_own=; return 1; }
  export WINEPREFIX=$wineprefix_own
}

# wineprefix_drop: ends the taken prefix's wineserver, and with it every Wine process of the run,
# waits until it has ended and removes the prefix. Nothing when this run took none.
wineprefix_drop() {
  [ -n "$wineprefix_own" ] || return 0
  WINEPREFIX=$wineprefix_own wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$wineprefix_own wineserver -w >/dev/null 2>&1 || true
  rm -rf "$wineprefix_own"
  wineprefix_own=
}
