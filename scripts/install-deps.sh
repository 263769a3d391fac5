#!/usr/bin/env bash
# Installs every Debian package Brindlo needs to build, test and run, when it is
# missing. Nothing comes from anywhere but Debian's archive.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang clang-format clang-tidy pkg-config make
  libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsecret-1-dev libcpp-httplib-dev libzip-dev zlib1g-dev libssl-dev openssl libsimdjson-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # tests: a private display and session bus, the WebDriver for WebKitGTK,
  # Xlib to read the real window, node for the page and end-to-end suites
  xvfb xauth dbus dbus-x11 webkit2gtk-driver libx11-dev
  gnome-keyring libsecret-tools
  # benchmarks and screenshots
  curl python3 python3-requests imagemagick xclip
  # the idle benchmark's bare WebKitGTK window
  python3-gi gir1.2-webkit2-4.1
  # the page suites run in a real browser; fonts for every interface language
  chromium fonts-dejavu-core fonts-droid-fallback
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# Node.js may come with its own npm from elsewhere on the machine; only a
# missing command asks for Debian's.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
