#!/usr/bin/env bash
# The program against the simulated GoPro cloud: a library of a few hundred
# photos and videos over several years. The program runs from a folder of its
# own (its config.json points at the simulated cloud) with a demo data folder,
# so nothing of a real installation is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
root=$PWD/build/demo

if [ -z "${DISPLAY:-}" ]; then
  echo "make demo needs a display: DISPLAY is not set" >&2
  exit 1
fi

rm -rf "$root/app"
mkdir -p "$root/app" "$root/data" "$root/Downloads"
cp "$build/brindlo" "$root/app/brindlo"
cp -rL resources "$root/app/resources"

# Its first lines (the URL and the demo cookie) pass through a file only
# this user can read, removed as soon as they are read.
umask 077
"$build/tools/devcloud/brindlo-devcloud" --items 360 --seed 2024 --min-size 2M --max-size 96M \
  --from 2019-03-01 --to 2026-12-01 >"$root/devcloud.out" 2>/dev/null &
cloud=$!
trap 'kill "$cloud" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^cookie=' "$root/devcloud.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^url=//p' "$root/devcloud.out")
cookie=$(sed -n 's/^cookie=//p' "$root/devcloud.out")
rm -f "$root/devcloud.out"
[ -n "$url" ] && [ -n "$cookie" ] || { echo "the simulated cloud did not start" >&2; exit 1; }
umask 022

cat >"$root/app/resources/config.json" <<JSON
{"WORKER_URL": "$url/account/", "VERSION_CHECK_URL": "", "APP_VERSION": "1.0.0", "GOPRO_API_URL": "$url", "GOPRO_WEB_URL": "$url"}
JSON

echo "Simulated GoPro cloud at $url (360 photos and videos, 2019-2026)."
# Printed as well: anything copied later (a folder's path, say) replaces the
# clipboard, and the cookie can then be copied again from here. It signs in
# to the simulated cloud only.
if command -v xclip >/dev/null 2>&1; then
  printf '%s' "$cookie" | xclip -selection clipboard -loops 0 2>/dev/null &
  echo "Its sign-in cookie is on the clipboard: choose \"Paste cookie\" in Brindlo to sign in."
  echo "If the clipboard has changed since, copy it again from here:"
else
  echo "To sign in, copy this cookie and choose \"Paste cookie\" in Brindlo:"
fi
echo "  $cookie"
echo "Archives go wherever you choose; $root/Downloads is there for it."

LOCALAPPDATA="$root/data" HOME="$root" "$root/app/brindlo"
