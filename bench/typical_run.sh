#!/bin/sh
# A typical run as a BBS makes it after an upload, against the plain copy:
#   tackon 1 PACK.TXT BBS.ADD     versus   cat ADD TEXT ADD > OUT
# with a 4 KiB text file, a 20-line add-file and a remote node whose COM1
# is a null line (the whole start-up chain, status bar, banner and merge).
# Both are timed side by side over the same number of runs, alternating, so
# that a busy machine weighs on both alike. Goal: ratio <= 3.
#   bench/typical_run.sh <bindir> [runs]
set -eu
. "$(dirname "$0")/lib/node.sh"
bindir=$(cd "${1:?usage: typical_run.sh <bindir> [runs]}" && pwd)
runs=${2:-${BENCH_RUNS:-300}}

work=$(mktemp -d "${TMPDIR:-/tmp}/tackon-typical-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

bench_node "$work" "$bindir" 'BarForeground = 15\nBarBackground = 1\n' \
  'Graphics = ANS\nStatusBarOn = 1\nBaud = 38400\nTimeLeft = 1800\n'
bench_text "$work/ORIG.TXT" 4096

export TACKON_DRIVE_C="$work" SYSTEM='C:\BBS' TACKON_COM1=null TACKON_DISPLAY=none
unset TACKON_SCREEN_DUMP

now() { date +%s%N; }
tackon_ns=0
cat_ns=0
r=0
cd "$work/UP"
while [ "$r" -lt "$runs" ]; do
  cp "$work/ORIG.TXT" PACK.TXT
  t0=$(now)
  "$bindir/tackon" 1 PACK.TXT 'C:\BBS\BBS.ADD'
  t1=$(now)
  cat "$work/BBS/BBS.ADD" "$work/ORIG.TXT" "$work/BBS/BBS.ADD" > "$work/OUT"
  t2=$(now)
  tackon_ns=$((tackon_ns + t1 - t0))
  cat_ns=$((cat_ns + t2 - t1))
  r=$((r + 1))
done
# The run did what a run does: the text file carries the add-file twice.
[ "$(grep -c 'by JOHN SMITH' PACK.TXT)" -eq 10 ] || { echo "typical run: merge did not happen" >&2; exit 1; }

awk -v n="$runs" -v t="$tackon_ns" -v c="$cat_ns" 'BEGIN {
  printf "%-34s %12s\n", "per run, mean of " n " runs", "ms"
  printf "%-34s %12.3f\n", "tackon (4 KiB text, 20-line add)", t / n / 1e6
  printf "%-34s %12.3f\n", "cat ADD TEXT ADD > OUT", c / n / 1e6
  printf "%-34s %12.2f   (goal <= 3)\n", "ratio", t / c
  exit (t / c <= 3 ? 0 : 1) }'
