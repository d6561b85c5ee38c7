#!/bin/sh
# Runs every benchmark program of a release build: sh bench/run.sh <build-dir>
set -e
dir=${1:-build-release}
for b in "$dir"/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
