#!/usr/bin/env bash
# Set-up's own checks, fast enough for every run: a Wine prefix left half-made (a wineboot that ended
# early, a killed set-up) is found, and the build looks for its packages where set-up put them.
#   setup_test.sh <checkout>
set -uo pipefail
root=${1:?usage: setup_test.sh <checkout>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A prefix holding only its registry files, the settings lines in them, as wineboot leaves it when it
# ends before the system folder is written.
deps=$work/deps
mkdir -p "$deps/wineprefix"
cat >"$deps/wineprefix/user.reg" <<'REG'
WINE REGISTRY Version 2

[Software\\Wine\\WineDbg] 1700000000
"ShowCrashDialog"=dword:00000000

[Software\\Wine\\X11 Driver] 1700000000
"Managed"="N"
REG
cat >"$deps/wineprefix/system.reg" <<'REG'
WINE REGISTRY Version 2

[Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug] 1700000000
"Auto"="1"
"Debugger"=""
REG
cp "$deps/wineprefix/user.reg" "$deps/wineprefix/userdef.reg"
output=$(SORVANE_DEPS=$deps "$root/scripts/setup" --check 2>&1) && fail "a prefix of registry files only passed the check"
grep -q "the Wine prefix $deps/wineprefix is not whole: its system folder has no kernel32.dll" <<<"$output" ||
  fail "the check did not name the half-made prefix: $output"

# --help starts nothing: it prints the usage and ends.
for script in setup test demo; do
  output=$(SORVANE_DEPS=$work/none timeout 10 "$root/scripts/$script" --help 2>&1) || fail "$script --help failed: $output"
  grep -q "^usage: scripts/$script" <<<"$output" || fail "$script --help printed no usage: $output"
done
[ ! -e "$work/none" ] || fail "a --help made the deps folder"

# CMake takes the deps folder from the environment, also over an earlier configure's.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(deps_probe NONE)
include("$root/cmake/sorvane.cmake")
CMAKE
for folder in "$work/first deps" "$work/second"; do
  SORVANE_DEPS=$folder cmake -S "$work/project" -B "$work/build" >/dev/null || fail "configuring with SORVANE_DEPS=$folder failed"
  recorded=$(sed -n 's/^SORVANE_DEPS:PATH=//p' "$work/build/CMakeCache.txt")
  [ "$recorded" = "$folder" ] || fail "SORVANE_DEPS=$folder recorded as '$recorded'"
done

[ "$failures" -eq 0 ] && echo "setup tests passed"
[ "$failures" -eq 0 ]
