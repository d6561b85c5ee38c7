#!/bin/sh
# Runs every fuzz target of a build tree at once, each for a set time (and
# at most a set number of executions, when given), starting from the seed
# corpus in fuzz/corpus/<name>/ and a working corpus in the build tree.
# Prints one line per target: executions, executions per second, outcome;
# exits non-zero when any target found a crash, hang, leak or broken
# invariant (its input is kept in <build>/fuzz-artifacts/).
#   fuzz/run.sh <build-dir> <seconds> [max-runs]
set -u
build=$(cd "${1:?usage: run.sh <build-dir> <seconds> [max-runs]}" && pwd)
seconds=${2:?usage: run.sh <build-dir> <seconds> [max-runs]}
runs=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
mkdir -p "$work" "$build/fuzz-artifacts"

targets=$(ls "$build"/fuzz/*_fuzz 2>/dev/null)
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

for target in $targets; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name"
  (
    "$target" -max_total_time="$seconds" ${runs:+-runs=$runs} -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
      "$work/$name" "$here/corpus/$name" >"$work/$name.log" 2>&1
    echo $? >"$work/$name.rc"
  ) &
done
wait

status=0
printf '%-12s %14s %10s  %s\n' target executions exec/s outcome
for target in $targets; do
  name=$(basename "$target" _fuzz)
  rc=$(cat "$work/$name.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name.log" | tail -n 1)
  if [ "$rc" = 0 ]; then
    outcome="no crash"
  else
    outcome="FAILED (exit $rc, see $work/$name.log)"
    status=1
  fi
  printf '%-12s %14s %10s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "$outcome"
done
exit $status
