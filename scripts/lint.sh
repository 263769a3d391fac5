#!/usr/bin/env bash
# clang-format must find nothing to change, and clang-tidy nothing to say.
set -euo pipefail
build=${1:-build/test}
cd "$(dirname "$0")/.."

git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# platform/windows/ builds only in the Windows build, which has no compile
# database for clang-tidy here.
git ls-files '*.cpp' | grep -v -e '^tests/' -e '^platform/windows/' |
  xargs -P "$(nproc)" -n 2 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option --warnings-as-errors='*' >"$out" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$out" || true
[ "$status" -eq 0 ] || echo "clang-tidy found problems" >&2
exit "$status"
