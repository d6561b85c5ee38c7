#!/bin/sh
# Runs every benchmark against an optimised build:
#   bench/run.sh <release-build-dir>
# First each section script bench/*.sh (other than this one), given the
# build's bin directory; then every built Google Benchmark program
# <build>/bin/bench_*. A section adds itself by dropping a script or a
# *_bench.cpp here.
set -eu
build=$(cd "${1:?usage: run.sh <release-build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
status=0
for section in "$here"/*.sh; do
  [ "$(basename "$section")" = run.sh ] && continue
  echo "### $(basename "$section" .sh)"
  sh "$section" "$build/bin" || status=1
  echo
done
for program in "$build"/bin/bench_*; do
  [ -x "$program" ] || continue
  echo "### $(basename "$program")"
  "$program" || status=1
  echo
done
exit "$status"
