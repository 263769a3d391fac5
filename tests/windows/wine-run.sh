#!/usr/bin/env bash
# Runs a Windows program of the build under Wine:
#   tests/windows/wine-run.sh WINEPREFIX program.exe [args...]
# The prefix is the build's own, made on first use; Wine's own chatter and
# its first-run dialogs stay off.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      # Bounded: a first boot takes about 20 s.
      timeout 180 wineboot -i >/dev/null 2>&1
      timeout 60 wineserver -w
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
