#!/bin/sh
# Starts or stops a fake-restaurant process for a CTest fixture:
#   fixture.sh start <program> <state-dir>   prints nothing; writes <state-dir>/port once it listens
#   fixture.sh stop <program> <state-dir>    stops the process that start recorded
set -u
program=$2
state=$3
case "$1" in
  start)
    mkdir -p "$state"
    rm -f "$state/port" "$state/out" "$state/pid"
    # Detached from CTest's pipes, or CTest would wait for the server to end.
    setsid "$program" </dev/null >"$state/out" 2>&1 &
    echo $! >"$state/pid"
    for _ in $(seq 200); do
      if grep -q '^port ' "$state/out" 2>/dev/null; then
        awk '/^port /{print $2; exit}' "$state/out" >"$state/port"
        exit 0
      fi
      sleep 0.05
    done
    echo "fake-restaurant did not start:" >&2
    cat "$state/out" >&2
    exit 1
    ;;
  stop)
    if [ -f "$state/pid" ]; then
      kill "$(cat "$state/pid")" 2>/dev/null || true
      rm -f "$state/pid" "$state/port"
    fi
    exit 0
    ;;
esac
exit 2
