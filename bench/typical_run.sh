#!/bin/sh
# A typical run as a BBS makes it after an upload, against the least a
# program can do for the same durable result, and against the plain copy
# made durable:
#   tackon 1 PACK.TXT BBS.ADD   versus   durable_merge ADD TEXT OUT
#                               and      cat ADD TEXT ADD > OUT && sync OUT
# with a 4 KiB text file, a 20-line add-file and a remote node whose COM1
# is a null line (the whole start-up chain, status bar, banner and merge).
# durable_merge (bench/durable_merge.c) writes the same bytes to a new file,
# fsyncs it, renames it over OUT and fsyncs the directory, as tackon does
# with the text file; a plain cat leaves the text in the page cache only, so
# it is not the same job. side_by_side times the three, each started with
# posix_spawn, alternating run by run. Goals: the median ratio to the
# durable merge at most 1.5, to the durable copy at most 1.0.
#   bench/typical_run.sh <bindir> [runs]
set -eu
. "$(dirname "$0")/lib/node.sh"
bindir=$(cd "${1:?usage: typical_run.sh <bindir> [runs]}" && pwd)
runs=${2:-${BENCH_RUNS:-300}}
results=${BENCH_RESULTS:-$bindir/../bench-results}
mkdir -p "$results"

work=$(mktemp -d "${TMPDIR:-/tmp}/tackon-typical-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

bench_node "$work" "$bindir" 'BarForeground = 15\nBarBackground = 1\n' \
  'Graphics = ANS\nStatusBarOn = 1\nBaud = 38400\nTimeLeft = 1800\n'
bench_text "$work/ORIG.TXT" 4096
# What the durable merge must have left in OUT, checked after each of its runs.
cat "$work/BBS/BBS.ADD" "$work/ORIG.TXT" "$work/BBS/BBS.ADD" > "$work/SAME.TXT"

export TACKON_DRIVE_C="$work" SYSTEM='C:\BBS' TACKON_COM1=null TACKON_DISPLAY=none
unset TACKON_SCREEN_DUMP

# Each tackon run gets a fresh text file and is checked to have merged:
# the text file carries the add-file twice (ten lines with the uploader).
"$bindir/side_by_side" --section typical_run --rounds "$runs" --warmup 5 \
  --goals "$results/goals.csv" --cases "$results/typical_run.csv" \
  --case tackon --dir "$work/UP" --before 'cp ../ORIG.TXT PACK.TXT' \
    --check '[ "$(grep -c "by JOHN SMITH" PACK.TXT)" -eq 10 ]' \
    --run "$bindir/tackon" 1 PACK.TXT 'C:\BBS\BBS.ADD' \; \
  --case durable --dir "$work" --check 'cmp -s OUT SAME.TXT' \
    --run "$bindir/durable_merge" BBS/BBS.ADD ORIG.TXT OUT \; \
  --case cat+sync --dir "$work" --run-out OUT cat BBS/BBS.ADD ORIG.TXT BBS/BBS.ADD \; --run sync OUT \; \
  --ratio 'tackon/durable<=1.5' --label 'typical run / durable merge in C (write, fsync, rename, fsync dir)' \
  --ratio 'tackon/cat+sync<=1.0' --label 'typical run / cat ADD TEXT ADD > OUT && sync OUT'
