#!/bin/sh
# The merge against the plain copy with the same durability:
#   tackon 1 TEXT ADD            versus   cat ADD TEXT ADD > OUT && sync OUT
# on generated text files of 1 MB to 1 GB with a 20-line add-file.
# Prints the ratio of the two times per size and tackon's peak resident
# memory, and writes the same figures as CSV to
# $BENCH_RESULTS/merge.csv (default <bindir>/../bench-results) for the plot.
# Goals: ratio <= 1.10 at 100 MB and above, peak RSS <= 8 MiB.
#   bench/merge.sh <bindir> [sizes in MB...]
set -eu
. "$(dirname "$0")/lib/node.sh"
bindir=$(cd "${1:?usage: merge.sh <bindir> [MB...]}" && pwd)
shift
sizes=${*:-1 10 100 300 1024}
rounds=${BENCH_ROUNDS:-3}
results=${BENCH_RESULTS:-$bindir/../bench-results}
mkdir -p "$results"
csv="$results/merge.csv"
echo "size_mb,bytes,tackon_s,cat_sync_s,ratio,peak_rss_kib,rounds" > "$csv.new"

work=$(mktemp -d "${TMPDIR:-/tmp}/tackon-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

bench_node "$work" "$bindir"

# The node's COM1 is a null line and the local screen is not drawn, so the
# figures are the merge's and the door start-up's, not a terminal's.
export TACKON_COM1=null TACKON_DISPLAY=none
unset TACKON_SCREEN_DUMP

now() { date +%s%N; }
have_time=0
[ -x /usr/bin/time ] && have_time=1

printf '%-8s %12s %12s %8s %14s\n' size tackon_s cat+sync_s ratio peak_rss_KiB
for mb in $sizes; do
  bench_text "$work/ORIG.TXT" $((mb * 1024 * 1024))
  best_t=""; best_c=""; rss=0
  r=0
  while [ $r -lt "$rounds" ]; do
    # tackon replaces PACK.TXT by a rename, so a hard link leaves ORIG.TXT
    # as it was and no copy is needed between rounds.
    ln -f "$work/ORIG.TXT" "$work/UP/PACK.TXT"
    rm -f "$work/UP/TACKON.TMP"
    sync
    t0=$(now)
    if [ $have_time = 1 ]; then
      (cd "$work/UP" && TACKON_DRIVE_C="$work" SYSTEM='C:\BBS' \
        /usr/bin/time -f %M -o "$work/rss" "$bindir/tackon" 1 PACK.TXT 'C:\BBS\BBS.ADD')
    else
      (cd "$work/UP" && TACKON_DRIVE_C="$work" SYSTEM='C:\BBS' "$bindir/tackon" 1 PACK.TXT 'C:\BBS\BBS.ADD')
    fi
    t1=$(now)
    [ $have_time = 1 ] && { m=$(cat "$work/rss"); [ "$m" -gt "$rss" ] && rss=$m; }
    t=$((t1 - t0))
    # A run that failed to merge would be timed as a fast one.
    head -c 4096 "$work/UP/PACK.TXT" | grep -q 'by JOHN SMITH' ||
      { echo "merge.sh: $mb MB: the text file did not get the add-file" >&2; exit 1; }
    [ -z "$best_t" ] || [ $t -lt "$best_t" ] && best_t=$t
    rm -f "$work/UP/PACK.TXT"

    sync
    t0=$(now)
    cat "$work/BBS/BBS.ADD" "$work/ORIG.TXT" "$work/BBS/BBS.ADD" > "$work/OUT" && sync "$work/OUT"
    t1=$(now)
    c=$((t1 - t0))
    [ -z "$best_c" ] || [ $c -lt "$best_c" ] && best_c=$c
    rm -f "$work/OUT"
    r=$((r + 1))
  done
  rm -f "$work/ORIG.TXT"
  [ $have_time = 1 ] || rss="n/a"
  awk -v mb="$mb" -v t="$best_t" -v c="$best_c" -v rss="$rss" 'BEGIN {
    printf "%-8s %12.3f %12.3f %8.3f %14s\n", mb " MB", t / 1e9, c / 1e9, t / c, rss }'
  awk -v mb="$mb" -v t="$best_t" -v c="$best_c" -v rss="$rss" -v n="$rounds" 'BEGIN {
    printf "%s,%d,%.6f,%.6f,%.4f,%s,%d\n", mb, mb * 1048576, t / 1e9, c / 1e9, t / c, rss, n }' >> "$csv.new"
done
mv "$csv.new" "$csv"
echo "(best of $rounds rounds each; peak RSS is the largest over the rounds)"
echo "(CSV: $csv)"
