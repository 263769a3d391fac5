#!/usr/bin/env bash
# Runs a Windows program of the build under Wine:
#   tests/windows/wine-run.sh WINEPREFIX program.exe [args...]
#   tests/windows/wine-run.sh WINEPREFIX          only makes the prefix ready
# The prefix is the build's own, made once (the build and the suites' setup
# make it before any case runs); Wine's own chatter and its first-run dialogs
# stay off.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    # Bounded: a first boot takes about 20 s.
    timeout 180 wineboot -i </dev/null >/dev/null 2>&1 9>&-
    timeout 60 wineserver -w 9>&-
    touch "$WINEPREFIX/.ready"
  fi
  # The first program a new wineserver sees starts Wine's own services, and
  # they keep that program's output open until the server ends: a case whose
  # output stays open never ends. So a server is started here, kept 30 s past
  # its last program, and its services are started with no output at all.
  # (wineserver says 0 when it started one, 2 when one runs.) Neither keeps
  # the lock.
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
[ $# -eq 0 ] || exec wine "$@"
