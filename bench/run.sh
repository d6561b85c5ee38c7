#!/bin/sh
# Runs every benchmark against an optimised build:
#   bench/run.sh <release-build-dir>
# First each section script bench/*.sh (other than this one), given the
# build's bin directory; then every built Google Benchmark program
# <build>/bin/bench_*. A section adds itself by dropping a script or a
# *_bench.cpp here. Machine-readable figures land in $BENCH_RESULTS
# (default <build>/bench-results): each section's CSV, each benchmark
# program's JSON, and the merge-time plot when gnuplot is installed.
set -eu
build=$(cd "${1:?usage: run.sh <release-build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
BENCH_RESULTS=${BENCH_RESULTS:-$build/bench-results}
export BENCH_RESULTS
mkdir -p "$BENCH_RESULTS"
# Figures are only comparable with the machine and its load beside them.
machine() {
  echo "$1: $(date -u +%Y-%m-%dT%H:%M:%SZ) nproc=$(nproc 2>/dev/null || echo ?)" \
    "load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo ?)"
}
{
  echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)"
  echo "system: $(uname -sr)"
  machine start
} > "$BENCH_RESULTS/machine.txt"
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
  "$program" --benchmark_out="$BENCH_RESULTS/$(basename "$program").json" \
    --benchmark_out_format=json || status=1
  echo
done
machine end >> "$BENCH_RESULTS/machine.txt"
cat "$BENCH_RESULTS/machine.txt"
if [ -f "$BENCH_RESULTS/merge.csv" ]; then
  if command -v gnuplot >/dev/null 2>&1; then
    gnuplot -e "csv='$BENCH_RESULTS/merge.csv'; png='$BENCH_RESULTS/merge-time.png'" \
      "$here/merge-time.gp" && echo "### plot: $BENCH_RESULTS/merge-time.png"
  else
    echo "### plot: skipped, gnuplot is not installed (Debian: gnuplot-nox)"
  fi
fi
exit "$status"
