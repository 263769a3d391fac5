#!/bin/sh
# Builds the self-extracting user installer (.run) from a build tree:
#   make-run.sh BUILD_DIR OUTPUT VERSION
set -eu
build=$1
out=$2
version=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/root" --strip >/dev/null
cp "$(dirname "$0")/install-user.sh" "$stage/root/install.sh"
mkdir -p "$(dirname "$out")"
rm -f "$out"
makeself --quiet --tar-quietly --nox11 --sha256 "$stage/root" "$out" "Brindlo $version" ./install.sh
