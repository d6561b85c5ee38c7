#!/bin/sh
# The merge against the disk's own durable copy of the same bytes:
#   tackon 1 TEXT ADD   versus   dd if=SAME of=OUT bs=1M conv=fsync
# where SAME is ADD TEXT ADD, the bytes the merge writes but its trailers,
# on generated text files of 1 MB to 1 GB with a 20-line add-file, timed by
# side_by_side (each command started with posix_spawn, the two alternating
# round by round, every file system synced before each command), and once
# more at 1 GB with the page cache emptied before each command. From 100 MB
# on both run at the disk's speed, so the ratio says how close the merge
# comes to what the disk can do; a ratio to cat + sync instead fell on
# either side of its goal from run to run with the disk's own pace.
# Goals: median ratio <= 1.1 at 100 MB and above, warm and at 1 GB from a
# cold page cache; tackon's peak resident memory <= 8 MiB at every size.
# Writes $BENCH_RESULTS/merge.csv (default <bindir>/../bench-results) for
# the plot: the median times and the ratio's median, minimum and maximum.
#   bench/merge.sh <bindir> [sizes in MB...]
set -eu
. "$(dirname "$0")/lib/node.sh"
bindir=$(cd "${1:?usage: merge.sh <bindir> [MB...]}" && pwd)
shift
sizes=${*:-1 10 100 300 1024}
results=${BENCH_RESULTS:-$bindir/../bench-results}
mkdir -p "$results"
csv="$results/merge.csv"
echo "size_mb,bytes,tackon_s,dd_fsync_s,ratio,ratio_min,ratio_max,peak_rss_kib,rounds,cache" > "$csv.new"

work=$(mktemp -d "${TMPDIR:-/tmp}/tackon-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

bench_node "$work" "$bindir"

# The node's COM1 is a null line and the local screen is not drawn, so the
# figures are the merge's and the door start-up's, not a terminal's.
export TACKON_DRIVE_C="$work" SYSTEM='C:\BBS' TACKON_COM1=null TACKON_DISPLAY=none
unset TACKON_SCREEN_DUMP

# Fewer rounds where a round takes seconds.
rounds_for() {
  if [ -n "${BENCH_ROUNDS:-}" ]; then echo "$BENCH_ROUNDS"
  elif [ "$1" -le 10 ]; then echo 21
  elif [ "$1" -le 300 ]; then echo 9
  else echo 7
  fi
}

# measure <MB> <cache: warm|cold> [goal arguments...]
measure() {
  mb=$1 cache=$2
  shift 2
  rounds=$(rounds_for "$mb")
  label="$mb MB"
  [ "$cache" = cold ] && label="$mb MB, cold page cache"
  cold=""
  [ "$cache" = cold ] && cold="--cold $work/ORIG.TXT --cold $work/BBS/BBS.ADD --cold $work/SAME.TXT"
  echo "# $label: $rounds rounds"
  # tackon replaces PACK.TXT by a rename, so a hard link leaves ORIG.TXT
  # as it was and no copy is needed between rounds. A run that failed to
  # merge would be timed as a fast one: each is checked.
  # shellcheck disable=SC2086 # $cold is words or nothing
  "$bindir/side_by_side" --section merge --rounds "$rounds" --warmup 1 --sync $cold \
    --goals "$results/goals.csv" --csv "$work/rounds.csv" --cases "$work/cases.csv" \
    --case tackon --dir "$work/UP" --before 'ln -f ../ORIG.TXT PACK.TXT && rm -f TACKON.TMP' \
      --check 'head -c 4096 PACK.TXT | grep -q "by JOHN SMITH" && rm -f PACK.TXT' \
      --run "$bindir/tackon" 1 PACK.TXT 'C:\BBS\BBS.ADD' \; \
    --case dd --dir "$work" --before 'rm -f OUT' --check 'cmp -s -n 4096 OUT SAME.TXT && rm -f OUT' \
      --run dd if=SAME.TXT of=OUT bs=1M conv=fsync status=none \; \
    "$@" || status=1
  awk -F, -v mb="$mb" -v cache="$cache" -v cases="$work/cases.csv" '
    BEGIN {
      while ((getline line < cases) > 0) {
        split(line, f, ",")
        if (f[2] == "tackon") { t = f[4]; peak = f[7]; n = f[8] }
        if (f[2] == "dd") c = f[4]
      }
    }
    NR > 1 { w[$2, $1] = $3; if ($1 > rounds) rounds = $1 }
    END {
      k = 0
      for (r = 1; r <= rounds; r++) ratio[++k] = w["tackon", r] / w["dd", r]
      for (i = 2; i <= k; i++) for (j = i; j > 1 && ratio[j - 1] > ratio[j]; j--) {
        x = ratio[j]; ratio[j] = ratio[j - 1]; ratio[j - 1] = x }
      median = k % 2 ? ratio[(k + 1) / 2] : (ratio[k / 2] + ratio[k / 2 + 1]) / 2
      printf "%s,%d,%.6f,%.6f,%.4f,%.4f,%.4f,%s,%d,%s\n", mb, mb * 1048576, t, c, median, ratio[1], ratio[k], peak, n, cache
    }' "$work/rounds.csv" >> "$csv.new"
  echo
}

status=0
for mb in $sizes; do
  bench_text "$work/ORIG.TXT" $((mb * 1024 * 1024))
  cat "$work/BBS/BBS.ADD" "$work/ORIG.TXT" "$work/BBS/BBS.ADD" > "$work/SAME.TXT"
  peak="tackon peak memory, $mb MB text"
  if [ "$mb" -ge 100 ]; then
    measure "$mb" warm --ratio 'tackon/dd<=1.1' --label "merge of $mb MB / dd conv=fsync of the same bytes" \
      --peak 'tackon<=8192' --label "$peak"
  else
    measure "$mb" warm --peak 'tackon<=8192' --label "$peak"
  fi
  if [ "$mb" -ge 1024 ] && [ -z "${BENCH_NO_COLD:-}" ]; then
    measure "$mb" cold --ratio 'tackon/dd<=1.1' --label "merge of $mb MB, cold page cache / dd conv=fsync" \
      --peak 'tackon<=8192' --label "$peak, cold page cache"
  fi
  rm -f "$work/ORIG.TXT" "$work/SAME.TXT"
done
mv "$csv.new" "$csv"
echo "(CSV: $csv)"
exit "$status"
