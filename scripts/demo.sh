#!/usr/bin/env bash
# The program against the simulated GoPro cloud: a library of a few hundred
# photos and videos over several years, its GoPro login page, an account
# service with a demo account, and an update server offering a newer version.
# The program runs from a folder of its own (its config.json points at the
# simulated cloud) with a demo data folder, so nothing of a real installation
# is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/demo-app
root=$PWD/build/demo
version=1.1.0

if [ -z "${DISPLAY:-}" ]; then
  echo "make demo needs a display: DISPLAY is not set" >&2
  exit 1
fi

rm -rf "$root/app" "$root/update" "$root/keys"
mkdir -p "$root/app" "$root/data" "$root/Downloads" "$root/update"
cp "$build/brindlo" "$root/app/brindlo"
cp -rL resources "$root/app/resources"

# The update: a small installer, signed with a key made now. The key never
# leaves build/demo; the program trusts its public half through config.json.
umask 077
mkdir -p "$root/keys"
minisign -G -W -f -p "$root/keys/demo.pub" -s "$root/keys/demo.key" >/dev/null
umask 022
installer="$root/update/Brindlo-$version-demo.run"
cat >"$installer" <<SCRIPT
#!/bin/sh
# The demo's stand-in installer: it only says that it ran.
echo "Brindlo demo installer: version $version would be installed now (nothing was changed)."
date >'$root/demo-installer-ran.txt'
SCRIPT
# The trusted comment names the version and the file, as a release's does:
# the program installs nothing signed for another.
minisign -S -s "$root/keys/demo.key" -m "$installer" -t "version:$version file:$(basename "$installer")" >/dev/null
public_key=$(awk '{ printf "%s\\n", $0 }' "$root/keys/demo.pub")

# What devcloud prints (the URL, the cookie, the demo account, the login
# page's credentials, then a code for each sign-up) goes to a file only this
# user can read, removed when the demo ends. A port is chosen for it before
# it starts, since the feed names the installer's full URL.
umask 077
out="$root/devcloud.out"
cloud=
trap '[ -n "$cloud" ] && kill "$cloud" 2>/dev/null; rm -f "$out"' EXIT
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat >"$root/update/version.json" <<JSON
{"latest_version": "$version", "download_url": "http://127.0.0.1:$port/update/files/$(basename "$installer")", "release_notes": "The demo's own update: installing it starts a small signed script that prints a line and ends.", "download_size_mb": 0.1, "update_required": false}
JSON
  "$build/tools/devcloud/brindlo-devcloud" --port "$port" --items 360 --seed 2024 --min-size 2M --max-size 96M \
    --from 2019-03-01 --to 2026-12-01 --login standard --demo-account --print-codes \
    --update-dir "$root/update" >"$out" 2>/dev/null &
  cloud=$!
  for _ in $(seq 100); do
    grep -q '^login_password=' "$out" 2>/dev/null && break
    kill -0 "$cloud" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^login_password=' "$out" 2>/dev/null && break
  kill "$cloud" 2>/dev/null || true
  cloud=
done
umask 022
value() { sed -n "s/^$1=//p" "$out" | head -n1; }
url=$(value url)
cookie=$(value cookie)
account=$(value account)
password=$(value password)
login_email=$(value login_email)
login_password=$(value login_password)
[ -n "$cloud" ] && [ -n "$url" ] && [ -n "$cookie" ] || { echo "the simulated cloud did not start" >&2; exit 1; }

cat >"$root/app/resources/config.json" <<JSON
{"WORKER_URL": "$url/account/", "VERSION_CHECK_URL": "$url/update/version.json", "APP_VERSION": "1.0.0", "GOPRO_API_URL": "$url", "GOPRO_WEB_URL": "$url", "UPDATE_PUBLIC_KEY": "$public_key"}
JSON
# A fresh start each time: the update is offered again, and no account or
# GoPro sign-in is remembered from an earlier demo.
rm -f "$root/data/Brindlo/last_update_check.json" "$root/data/Brindlo/brindlo_session.json" \
  "$root/data/Brindlo/"gopro_session_*.json

echo "Simulated GoPro cloud at $url (360 photos and videos, 2019-2026)."
echo
echo "Brindlo account (sign in when Brindlo asks, or create one; codes show below):"
echo "  e-mail:   $account"
echo "  password: $password"
echo
echo "\"Sign in with GoPro\" opens the simulated GoPro login page. Sign in there with"
echo "these, or store them first under \"Saved GoPro login\" and Brindlo fills them in:"
echo "  e-mail:   $login_email"
echo "  password: $login_password"
echo
# Printed as well: anything copied later (a folder's path, say) replaces the
# clipboard, and the cookie can then be copied again from here. It signs in
# to the simulated cloud only.
if command -v xclip >/dev/null 2>&1; then
  printf '%s' "$cookie" | xclip -selection clipboard -loops 0 2>/dev/null &
  echo "Or choose \"Paste cookie\": this sign-in cookie is on the clipboard."
  echo "If the clipboard has changed since, copy it again from here:"
else
  echo "Or copy this cookie and choose \"Paste cookie\" in Brindlo:"
fi
echo "  $cookie"
echo
echo "Brindlo $version is offered as an update; \"Install\" starts its signed demo installer."
echo "Archives go wherever you choose; $root/Downloads is there for it."
echo

# Each code the account service "mails" to a new sign-up, as it comes.
tail -n +1 -f --pid="$cloud" "$out" 2>/dev/null | while IFS= read -r line; do
  case "$line" in
    code=*) read -r email code <<<"${line#code=}"; echo "Verification code for $email: $code" ;;
  esac
done &

# Its own throwaway keyring holds the GoPro credentials and the key that seals
# remembered sign-ins, so the desktop's own keyring is not touched either.
# That private bus has no dconf: GTK keeps its own settings (the file
# chooser's) in memory rather than warning about it at every change.
LOCALAPPDATA="$root/data" HOME="$root" GSETTINGS_BACKEND=memory tests/with-keyring.sh "$root/app/brindlo"
