#!/bin/sh
# One bounded fuzz run: run.sh BINARY CORPUS WORK [DICTIONARY]
# New inputs go to WORK/corpus (the committed CORPUS is only read); a crash is
# saved under WORK/ and fails the run.
set -eu
binary=$1 corpus=$2 work=$3 dictionary=${4:-}
seconds=${FUZZ_SECONDS:-10}
rm -rf "$work"
mkdir -p "$work/corpus"
set --
[ -n "$dictionary" ] && set -- -dict="$dictionary"
exec "$binary" "$@" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$corpus"
