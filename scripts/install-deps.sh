#!/usr/bin/env bash
# Installs the Debian packages of the sets asked for, when they are missing.
# Nothing comes from anywhere but Debian's archive.
#
#   scripts/install-deps.sh [run|package|bench|lint|fuzz|windows|test]...
#
# run builds and runs the program (and the simulated cloud of the demo);
# package, bench and lint add their tools; windows the cross toolchain and
# Wine (scripts/cross-deps.sh builds the rest); test is everything. No set: test.
set -euo pipefail

run=(
  cmake ninja-build g++ pkg-config make
  libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsecret-1-dev libcpp-httplib-dev libzip-dev zlib1g-dev libssl-dev openssl libsimdjson-dev
  libgcrypt20-dev
  # the icons are drawn from their SVG at build time; the demo's clipboard
  librsvg2-bin xclip
  # the demo signs its update with a key it makes, and keeps its secrets in a
  # throwaway keyring on a private bus
  minisign gnome-keyring dbus
)
# CPack's .deb with its computed dependencies, and the .run installer
package=(dpkg-dev makeself)
# a private display and session bus; the bench's own X11 probe
# the idle benchmark's bare WebKitGTK window is python3-gi's
# unzip is what the unpacking bench measures against
bench=(xvfb xauth dbus libx11-dev curl python3 python3-requests libbenchmark-dev python3-gi gir1.2-webkit2-4.1 unzip)
lint=(clang clang-format clang-tidy)
# fuzzing: libFuzzer and the sanitizer runtimes for clang
fuzz=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
# the Windows cross build: mingw-w64 (posix threads), its zlib and libgcrypt,
# Wine to run what it builds, and dpkg-dev to unpack the source packages
windows=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools mingw-w64-x86-64-dev
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64 dpkg-dev
)
test=(
  "${package[@]}" "${bench[@]}" "${lint[@]}" "${fuzz[@]}" "${windows[@]}"
  libgtest-dev libgmock-dev googletest
  # sanitizer runtimes (ASan+UBSan, TSan)
  libasan8 libubsan1 libtsan2
  # the WebDriver for WebKitGTK, a real Secret Service, the desktop validators
  dbus-x11 webkit2gtk-driver gnome-keyring libsecret-tools desktop-file-utils appstream
  # update suites sign test installers with keys they make
  minisign
  imagemagick
  # the command line's unit files (systemd-analyze), manual page and completion
  systemd groff-base bash-completion
  # the page suites run in a real browser; fonts for every interface language
  chromium fonts-dejavu-core fonts-droid-fallback
)

[ $# -gt 0 ] || set -- test
wanted=("${run[@]}")
node=no
for set in "$@"; do
  case "$set" in
    run) ;;
    package) wanted+=("${package[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    lint) wanted+=("${lint[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    windows) wanted+=("${windows[@]}") ;;
    test) wanted+=("${test[@]}"); node=yes ;;
    *) echo "install-deps.sh: unknown set '$set' (run, package, bench, lint, fuzz, windows, test)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# The page and end-to-end suites run on node. Node.js may come with its own
# npm from elsewhere on the machine; only a missing command asks for Debian's.
if [ "$node" = yes ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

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
