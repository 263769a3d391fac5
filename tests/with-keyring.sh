#!/usr/bin/env bash
# Runs a command with a private session bus of its own, on which a throwaway
# gnome-keyring serves the Secret Service, unlocked with a throwaway password.
# Usage: with-keyring.sh [--unlocked | --absent] COMMAND...
# With --absent the bus has no Secret Service at all. The bus starts nothing
# by itself, so the user's own keyring is never reached. Everything goes when
# the command ends. Works inside tests/with-display.sh or on its own.
set -euo pipefail

mode=unlocked
case "${1:-}" in
  --absent) mode=absent; shift ;;
  --unlocked) shift ;;
esac

dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$dir"' EXIT

wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
pids+=($!)
if ! wait_for test -s "$dir/bus"; then
  echo "dbus-daemon did not start" >&2
  exit 1
fi
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"
export DBUS_SESSION_BUS_ADDRESS

# The keyring's files and sockets stay in the private folder.
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

if [ "$mode" = unlocked ]; then
  # A fresh "login" keyring, created and unlocked with this password.
  head -c 24 /dev/urandom | base64 >"$dir/password"
  gnome-keyring-daemon --foreground --components=secrets --unlock <"$dir/password" >"$dir/keyring.log" 2>&1 &
  pids+=($!)
  has_secrets() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
  }
  if ! wait_for has_secrets; then
    echo "gnome-keyring-daemon did not start" >&2
    cat "$dir/keyring.log" >&2
    exit 1
  fi
fi

status=0
"$@" || status=$?
exit "$status"
