#!/usr/bin/env bash
# Runs a command with a private X display and a private session bus, both
# gone when it ends.
set -euo pipefail

dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$dir"' EXIT

wait_for_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "$2 did not start" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
pids+=($!)
wait_for_file "$dir/display" Xvfb
export DISPLAY=":$(head -n1 "$dir/display")"

dbus-daemon --session --nofork --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
pids+=($!)
wait_for_file "$dir/bus" dbus-daemon
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"
export DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1
# GTK's settings (the folder chooser's among them) stay in each process, so
# no test's window changes another's.
export GSETTINGS_BACKEND=memory

status=0
"$@" || status=$?
exit "$status"
