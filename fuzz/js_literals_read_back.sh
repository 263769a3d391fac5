#!/bin/sh
# js_literals_read_back.sh BINARY NODE SOURCE WORK: runs every input of the
# committed corpus and of the last run's once, writing each literal, then has
# node read them back.
set -eu
binary=$1 node=$2 source=$3 work=$4
literals="$work/literals.jsonl"
mkdir -p "$work/corpus"
rm -f "$literals"
BRINDLO_JS_LITERALS="$literals" "$binary" -runs=0 "$work/corpus" "$source/corpus/js_literal" >/dev/null 2>&1
exec "$node" "$source/check_js_literals.js" "$literals"
