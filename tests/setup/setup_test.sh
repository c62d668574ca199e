#!/usr/bin/env bash
# Set-up's own checks, fast enough for every run: a Wine prefix left half-made (a wineboot that ended
# early, a killed set-up) is found and made again, a Wine in which no program runs is named, Ctrl+C
# and stray Wine processes stop nothing they should not, and the build looks for its packages where
# set-up put them. Whole set-ups run with a stand-in Wine (wine, wineboot, wineserver on PATH).
#   setup_test.sh <checkout>
set -uo pipefail
root=${1:?usage: setup_test.sh <checkout>}
work=$(mktemp -d)
stray_pids=$work/state/strays
clean_up() {
  local pid
  while read -r pid; do kill "$pid" 2>/dev/null; done <"$stray_pids" 2>/dev/null
  rm -rf "$work"
}
trap clean_up EXIT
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

# A stand-in Wine. FAKE_WINE says how it behaves:
#   whole      wineboot makes a prefix in which programs run
#   early      wineboot ends after the registry files, as when it is killed early
#   noprogram  wineboot makes the files, but no program runs
#   unsettled  as whole, but the registry never takes the setting for unmanaged windows
#   straggler  as whole, and wineboot leaves a process running past its end (a Wine service)
#   slow       as whole, taking a second
#   hang       wineboot makes the registry files, then waits, deaf to SIGINT as Wine's is
# A program whose prefix has no .update-timestamp first rebuilds it, as Wine does. wineserver -k
# ends every process of the stand-in, as the wineserver ends its prefix's.
state=$work/state
bin=$work/bin
mkdir -p "$state" "$bin"
cat >"$bin/wineboot" <<'FAKE'
#!/usr/bin/env bash
echo $$ >>"$FAKE_STATE/clients"
mkdir -p "$WINEPREFIX"
cat >"$WINEPREFIX/user.reg" <<'REG'
WINE REGISTRY Version 2

[Software\\Wine\\WineDbg] 1700000000
"ShowCrashDialog"=dword:00000000

[Software\\Wine\\X11 Driver] 1700000000
"Managed"="N"
REG
cat >"$WINEPREFIX/system.reg" <<'REG'
WINE REGISTRY Version 2

[Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug] 1700000000
"Auto"="1"
"Debugger"=""
REG
cp "$WINEPREFIX/user.reg" "$WINEPREFIX/userdef.reg"
[ "$FAKE_WINE" != unsettled ] || sed -i /Managed/d "$WINEPREFIX/user.reg"
case $FAKE_WINE in
  early) exit 0 ;;
  hang)
    trap '' INT
    echo $$ >"$FAKE_STATE/booting"
    sleep 30
    exit 0 ;;
esac
mkdir -p "$WINEPREFIX/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/Fonts"
echo "MZ" >"$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
printf '%s\r\n' "$(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null || echo 0)" >"$WINEPREFIX/.update-timestamp"
case $FAKE_WINE in
  straggler) sleep 60 >/dev/null 2>&1 </dev/null & echo $! >>"$FAKE_STATE/strays" ;;
  slow) touch "$FAKE_STATE/booting"; sleep 1 ;;
esac
exit 0
FAKE
cat >"$bin/wine" <<'FAKE'
#!/usr/bin/env bash
echo $$ >>"$FAKE_STATE/clients"
[ -f "$WINEPREFIX/.update-timestamp" ] || {
  echo "wine: configuration in $WINEPREFIX has been updated." >&2
  printf '%s\r\n' "$(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null || echo 0)" >"$WINEPREFIX/.update-timestamp"
}
if [ "$1" = cmd ] && { [ "$FAKE_WINE" = noprogram ] || [ -e "$WINEPREFIX/broken" ]; }; then
  echo "wine: could not load kernel32.dll, status c0000135" >&2
  exit 1
fi
exit 0
FAKE
cat >"$bin/wineserver" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = -k ] && [ -f "$FAKE_STATE/clients" ]; then
  while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$FAKE_STATE/clients"
fi
exit 0
FAKE
# Nothing is installed for real: the packages come from the machine, the downloads are in place.
for tool in apt-get dotnet npm; do
  printf '#!/bin/sh\necho "stand-in: %s must not run here" >&2\nexit 1\n' "$tool" >"$bin/$tool"
done
chmod +x "$bin"/*
lucide_version=$(sed -n 's/^lucide_version=//p' "$root/scripts/setup")
fxc=$(SORVANE_DEPS=DEPS bash -c "$(sed -n '/^sdk_package=/p; /^sdk_version=/p' "$root/scripts/setup")"'
  echo "nuget/$sdk_package/$sdk_version/c/bin/10.0.26100.0/x64/fxc.exe"')
case_number=0
# new_deps: a new deps folder (its path in `deps`) holding the downloads, no prefix.
new_deps() {
  case_number=$((case_number + 1))
  deps=$work/deps-$case_number
  mkdir -p "$deps/$(dirname "$fxc")" "$deps/npm/node_modules/lucide-static"
  : >"$deps/$fxc"
  echo "{ \"version\": \"$lucide_version\" }" >"$deps/npm/node_modules/lucide-static/package.json"
}
# fake_wine MODE: sets wine_env, the command prefix that runs a command with the stand-in Wine
# behaving as MODE, on deps (as one simple command, so that one started in the background is $!).
fake_wine() {
  : >"$state/clients"
  rm -f "$state/booting"
  wine_env=(env "PATH=$bin:$PATH" "FAKE_WINE=$1" "FAKE_STATE=$state" "SORVANE_DEPS=$deps")
}
# with_wine MODE COMMAND...: runs COMMAND with the stand-in Wine behaving as MODE, on deps.
with_wine() {
  fake_wine "$1"
  "${wine_env[@]}" "${@:2}"
}
# wait_for_file FILE: waits at most 10 s for FILE.
wait_for_file() {
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

# Both wineboot tries leave a prefix in which no program runs, or the settings do not take: set-up
# fails saying so, points at Wine's own output, and moves nothing into place.
for row in "noprogram|wineboot left a prefix that does not run programs, twice (a program does not run in it|could not load kernel32.dll" \
  "early|wineboot left a prefix that does not run programs, twice (its system folder has no kernel32.dll)|== wineboot --init, try 2" \
  "unsettled|the new Wine prefix is not whole (it lacks the setting for unmanaged windows|== the new prefix judged"; do
  IFS='|' read -r mode why logged <<<"$row"
  new_deps
  output=$(with_wine "$mode" "$root/scripts/setup" 2>&1) && fail "$mode: set-up passed"
  grep -qF "$why" <<<"$output" &&
    grep -qF "Wine's output is in $deps/wineprefix.log" <<<"$output" ||
    fail "$mode: set-up did not name the fault and Wine's log: $output"
  ! grep -q fonts-wine <<<"$output" || fail "$mode: set-up blamed the font package: $output"
  grep -qF "$logged" "$deps/wineprefix.log" 2>/dev/null || fail "$mode: Wine's log lacks '$logged'"
  [ ! -e "$deps/wineprefix" ] || fail "$mode: a prefix was moved into place"
  [ ! -e "$deps/wineprefix.new" ] || fail "$mode: the failed prefix was left behind"
done

# A Wine process that outlives set-up holds nothing of it: the next set-up goes ahead.
new_deps
output=$(with_wine straggler "$root/scripts/setup" 2>&1) || fail "set-up with a stray Wine process failed: $output"
flock -n "$deps/setup.lock" true || fail "a process left by set-up holds its lock"

model=$deps/wineprefix

# A prefix half made beside a whole one, left by a killed set-up, is removed.
new_deps
cp -a "$model" "$deps/wineprefix"
mkdir -p "$deps/wineprefix.new/drive_c"
output=$(with_wine whole "$root/scripts/setup" 2>&1) || fail "set-up beside a leftover failed: $output"
[ ! -e "$deps/wineprefix.new" ] && [ -f "$deps/wineprefix/system.reg" ] ||
  fail "the leftover wineprefix.new was not removed, or the prefix went with it: $output"

# A set-up that must wait for another says so.
new_deps
fake_wine slow
"${wine_env[@]}" "$root/scripts/setup" >"$work/first.out" 2>&1 &
first=$!
wait_for_file "$state/booting" || fail "the first set-up made no prefix"
output=$(with_wine whole "$root/scripts/setup" 2>&1) || fail "the second set-up failed: $output"
grep -qx "setup: waiting for another set-up, process $first" <<<"$output" ||
  fail "the second set-up did not say it waits for process $first: $output"
wait "$first" || fail "the first set-up failed: $(cat "$work/first.out")"

# --check names what is missing and the repair; it changes nothing (Wine would rebuild a prefix
# without its .update-timestamp); set-up makes again what --check refuses, and --check then passes.
for row in "rm -f drive_c/windows/Fonts/marlett.ttf|it lacks the caption buttons' font (drive_c/windows/Fonts/marlett.ttf)" \
  "sed -i /Managed/d user.reg|it lacks the setting for unmanaged windows (HKCU\\Software\\Wine\\X11 Driver: Managed=N)" \
  "rm -f .update-timestamp|Wine would rebuild it before its next program (its .update-timestamp is missing)" \
  "touch broken|a program does not run in it (wine cmd /c exit failed)"; do
  IFS='|' read -r spoil said <<<"$row"
  new_deps
  cp -a "$model" "$deps/wineprefix"
  (cd "$deps/wineprefix" && $spoil)
  before=$(find "$deps/wineprefix" -printf '%p %s %T@\n' | sort)
  output=$(with_wine whole "$root/scripts/setup" --check 2>&1) && fail "$spoil: --check passed"
  grep -qxF "setup: the Wine prefix $deps/wineprefix is not whole: $said" <<<"$output" &&
    grep -qxF "setup: to repair it, run: $root/scripts/setup" <<<"$output" ||
    fail "$spoil: --check did not say '$said' and the repair: $output"
  [ "$(find "$deps/wineprefix" -printf '%p %s %T@\n' | sort)" = "$before" ] || fail "$spoil: --check changed the prefix"
  output=$(with_wine whole "$root/scripts/setup" 2>&1) || fail "$spoil: set-up failed: $output"
  grep -qF "is not whole: $said; making it again" <<<"$output" || fail "$spoil: set-up did not make it again: $output"
  output=$(with_wine whole "$root/scripts/setup" --check 2>&1) || fail "$spoil: --check after set-up: $output"
done

# Ctrl+C while the prefix is made (wineboot goes on after SIGINT) stops set-up and the scripts that
# run it at once, with status 130, ends the Wine processes and removes the half-made prefix. Job
# control puts each in a process group of its own, as a terminal does; SIGINT is given back its
# default, as a terminal's foreground job has it, should this test run where it is ignored (a shell's
# background job).
set -m
for script in setup test demo; do
  new_deps
  fake_wine hang
  env --default-signal=INT "${wine_env[@]}" "$root/scripts/$script" >"$work/$script.out" 2>&1 &
  group=$!
  if ! wait_for_file "$state/booting"; then
    fail "$script: wineboot did not start: $(cat "$work/$script.out")"
    kill -KILL -- -"$group" 2>/dev/null
    continue
  fi
  wineboot_pid=$(cat "$state/booting")
  kill -INT -- -"$group"
  for _ in $(seq 50); do kill -0 "$group" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$group" 2>/dev/null; then
    fail "$script went on 5 s after Ctrl+C: $(cat "$work/$script.out")"
    kill -KILL -- -"$group" 2>/dev/null
  fi
  wait "$group"
  status=$?
  [ "$status" = 130 ] || fail "$script ended with $status after Ctrl+C: $(cat "$work/$script.out")"
  ! kill -0 "$wineboot_pid" 2>/dev/null || { fail "$script left wineboot running"; kill -KILL "$wineboot_pid"; }
  [ ! -e "$deps/wineprefix.new" ] || fail "$script left the half-made prefix"
done
set +m

# A deps folder that cannot be written is named, with the way to choose another.
touch "$work/a-file"
output=$(SORVANE_DEPS=$work/a-file/deps "$root/scripts/setup" 2>&1) && fail "set-up in an unwritable folder passed"
grep -qF "setup: the deps folder $work/a-file/deps cannot be written (Not a directory)" <<<"$output" &&
  grep -qF "SORVANE_DEPS=" <<<"$output" || fail "set-up did not name the unwritable folder: $output"

[ "$failures" -eq 0 ] && echo "setup tests passed"
[ "$failures" -eq 0 ]
