#!/usr/bin/env bash
# The Windows cross build's libraries: installs the mingw-w64 toolchain and
# Wine (scripts/install-deps.sh windows), fetches Debian's own source packages
# of the libraries that have no mingw build and cross-builds them, static,
# into a prefix outside the work tree. The prefix is named after the package
# versions and this script, so a later run with the same ones reuses it.
#
#   scripts/cross-deps.sh            build the prefix when missing; print its path
#   scripts/cross-deps.sh --print    print the path it would have, build nothing
#
# BRINDLO_CROSS_CACHE: where prefixes live (default ~/.cache/brindlo-cross).
# CROSS_JOBS: parallel build jobs (default: all cores).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${BRINDLO_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brindlo-cross}
jobs=${CROSS_JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
packages=(curl libzip simdjson googletest nlohmann-json3 cpp-httplib)

mode=build
case "${1:-}" in
  "") ;;
  --print) mode=print ;;
  *) echo "cross-deps.sh: unknown argument '$1' (none or --print)" >&2; exit 2 ;;
esac

log() { echo "cross-deps: $*" >&2; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
case "$cache/" in
  "$here"/*) echo "cross-deps.sh: BRINDLO_CROSS_CACHE must be outside the work tree" >&2; exit 2 ;;
esac

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

if [ "$mode" = build ]; then
  "$here/scripts/install-deps.sh" windows >&2
fi

# deb-src entries for the archive the binary packages come from: the system's
# own deb822 entries for this release, with only their type changed, so no
# host is ever written here.
src_list=/etc/apt/sources.list.d/brindlo-deb-src.sources
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
write_src_list() {
  local entries
  entries=$(awk -v release="$codename" '
    function flush() {
      if (is_deb && matches) { print block; print "" }
      block = ""; is_deb = 0; matches = 0
    }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    {
      line = $0
      if (line ~ /^Types:/) {
        if (line ~ /[[:space:]]deb([[:space:]]|$)/) is_deb = 1
        line = "Types: deb-src"
      }
      if (line ~ /^Suites:/ && line ~ ("[[:space:]]" release "([-[:space:]]|$)")) matches = 1
      block = (block == "" ? line : block "\n" line)
    }
    END { flush() }
  ' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  # One-line sources.list entries of the same release, turned the same way.
  local lines
  lines=$(grep -hE "^deb[[:space:]].*[[:space:]]$codename([-[:space:]]|$)" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed 's/^deb[[:space:]]/deb-src /' || true)
  if [ -z "$entries" ] && [ -z "$lines" ]; then
    echo "cross-deps.sh: no deb entry for $codename in the apt sources to derive deb-src from" >&2
    exit 1
  fi
  {
    echo "# deb-src twins of the system's own entries (written by brindlo's scripts/cross-deps.sh)"
    [ -z "$entries" ] || printf '%s\n' "$entries"
  } | "${as_root[@]}" tee "$src_list" >/dev/null
  if [ -n "$lines" ]; then
    printf '%s\n' "$lines" | "${as_root[@]}" tee /etc/apt/sources.list.d/brindlo-deb-src.list >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
}

# The version apt would fetch of one source package, from its .dsc's name.
source_version() {
  apt-get source --print-uris "$1" 2>/dev/null | sed -n "s/^'[^']*' \($1_[^ ]*\)\.dsc .*/\1/p" | head -n 1
}

versions=()
for package in "${packages[@]}"; do
  version=$(source_version "$package" || true)
  if [ -z "$version" ]; then
    [ "$mode" = build ] || { echo "cross-deps.sh: no source package list yet; run without --print" >&2; exit 1; }
    write_src_list
    version=$(source_version "$package" || true)
  fi
  [ -n "$version" ] || { echo "cross-deps.sh: apt has no source package $package" >&2; exit 1; }
  versions+=("$version")
done
toolchain=$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
  libz-mingw-w64-dev 2>/dev/null || true)
# The key: the versions, the toolchain file and the build recipe below (not
# this script's comments or plumbing, so editing those reuses the prefix).
recipe=$(sed -n '/^# The recipe\./,/^log "all built/p' "$0")
key=$( (printf '%s\n' "${versions[@]}" "$toolchain" "$recipe"; cat "$here/cmake/mingw-w64.cmake") | sha256sum | cut -c1-16)
prefix=$cache/$key

if [ "$mode" = print ] || [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/.build-XXXXXX")
# A build still going in the background ends before its folder goes.
trap 'wait; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/src"
# Installed CMake and pkg-config files name the prefix, so the build installs
# straight into it; .complete marks it whole.
rm -rf "$prefix"
export BRINDLO_CROSS_PREFIX=$prefix

log "fetching ${versions[*]}"
(cd "$work/src" && apt-get source -qq "${packages[@]}" >/dev/null 2>&1) ||
  { echo "cross-deps.sh: apt-get source failed" >&2; exit 1; }

source_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

build() {
  local name=$1
  shift
  local started=$SECONDS
  cmake -S "$(source_dir "$name")" -B "$work/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/build/$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build/$name" >>"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log" >&2; echo "cross-deps.sh: $name failed to build" >&2; exit 1; }
  log "$name: $((SECONDS - started)) s"
}

# The recipe.
started=$SECONDS
# TLS through Schannel and the Windows certificate store; no LDAP, no other
# protocols the program never speaks.
# Its configure step runs its checks one by one and is the longest of all: the
# other libraries build beside it.
build curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
  -DENABLE_UNICODE=ON -DENABLE_THREADED_RESOLVER=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_LIBIDN2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_STATICLIB=ON -DHTTP_ONLY=ON &
curl_job=$!
build libzip -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
build simdjson -DSIMDJSON_DEVELOPER_MODE=OFF
build googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
build nlohmann-json3 -DJSON_BuildTests=OFF
build cpp-httplib -DHTTPLIB_COMPILE=OFF -DHTTPLIB_REQUIRE_OPENSSL=OFF -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF \
  -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
wait "$curl_job" || exit 1
log "all built in $((SECONDS - started)) s with $jobs jobs"

printf '%s\n' "${versions[@]}" "$toolchain" >"$prefix/.versions"
touch "$prefix/.complete"
echo "$prefix"
