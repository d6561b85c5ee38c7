#!/bin/sh
# Runs every benchmark against an optimised build and judges every goal:
#   bench/run.sh <release-build-dir>
# First each section script bench/*.sh (other than this one), given the
# build's bin directory; then every built Google Benchmark program
# <build>/bin/bench_*. A section adds itself by dropping a script or a
# *_bench.cpp here. Sections time whole programs with side_by_side; every
# goal, of a section or a benchmark program, lands as one row in
# $BENCH_RESULTS/goals.csv (default <build>/bench-results), beside each
# section's CSV, each benchmark program's JSON, and the merge-time plot when
# gnuplot is installed. The run ends with the table of all goals, and exits
# non-zero when a goal is missed, a section could not do its work, or a
# benchmark reported an error.
set -eu
build=$(cd "${1:?usage: run.sh <release-build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
BENCH_RESULTS=${BENCH_RESULTS:-$build/bench-results}
export BENCH_RESULTS
mkdir -p "$BENCH_RESULTS"
goals="$BENCH_RESULTS/goals.csv"
echo "section,goal,unit,op,limit,min,median,max,met" > "$goals"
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
failed=""
for section in "$here"/*.sh; do
  [ "$(basename "$section")" = run.sh ] && continue
  name=$(basename "$section" .sh)
  echo "### $name"
  sh "$section" "$build/bin" || { status=1; failed="$failed $name"; }
  machine "after $name" >> "$BENCH_RESULTS/machine.txt"
  echo
done
for program in "$build"/bin/bench_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "### $name"
  "$program" --benchmark_out="$BENCH_RESULTS/$name.json" --benchmark_out_format=json ||
    { status=1; failed="$failed $name"; }
  machine "after $name" >> "$BENCH_RESULTS/machine.txt"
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

echo
echo "### goals ($goals)"
awk -F, '
  # Fields may be quoted when they hold a comma.
  function fields(line,   n, f, q) {
    n = 0; f = ""; q = 0
    for (i = 1; i <= length(line); i++) {
      c = substr(line, i, 1)
      if (c == "\"") { if (q && substr(line, i + 1, 1) == "\"") { f = f c; i++ } else q = !q }
      else if (c == "," && !q) { out[++n] = f; f = "" }
      else f = f c
    }
    out[++n] = f
    return n
  }
  NR > 1 {
    fields($0)
    printf "%-28s %-60s %s %-8s min %10.4g  median %10.4g  max %10.4g  %s\n", out[1], out[2] " (" out[3] ")", out[4], out[5], out[6], out[7], out[8], out[9]
    total++
    if (out[9] != "met") missed++
  }
  END { printf "%d goals, %d met, %d missed\n", total, total - missed, missed; exit missed > 0 }' "$goals" ||
  status=1
[ -z "$failed" ] || echo "### failed:$failed"
exit "$status"
