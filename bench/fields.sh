#!/bin/sh
# Many keyword fields: an add-file with an AREA field on every line merged
# into a 1 MB text, against the durable copy of the same bytes:
#   tackon 1 PACK.TXT BBS.ADD   versus   cat ADD TEXT ADD > OUT && sync OUT
# Goal: with 2,000 AREA lines at most 1.5 times the copy. And the cost of
# one field the same however many there are: the CPU time a run takes for
# each AREA line more, from 200 to 2,000 lines and from 2,000 to 20,000,
# at most 1.5 times apart.
#   bench/fields.sh <bindir> [rounds]
set -eu
. "$(dirname "$0")/lib/node.sh"
bindir=$(cd "${1:?usage: fields.sh <bindir> [rounds]}" && pwd)
rounds=${2:-${BENCH_ROUNDS:-30}}
results=${BENCH_RESULTS:-$bindir/../bench-results}
mkdir -p "$results"

work=$(mktemp -d "${TMPDIR:-/tmp}/tackon-fields-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

bench_node "$work" "$bindir"
bench_text "$work/ORIG.TXT" $((1024 * 1024))
# area_file <lines> <file>: every line an AREA field of 20 characters.
area_file() {
  yes '| upload area: @AREA              @ |' | head -n "$1" | sed 's/$/\r/' > "$2"
}
area_file 200 "$work/BBS/A200.ADD"
area_file 2000 "$work/BBS/A2000.ADD"
area_file 20000 "$work/BBS/A20000.ADD"

export TACKON_DRIVE_C="$work" SYSTEM='C:\BBS' TACKON_COM1=null TACKON_DISPLAY=none
unset TACKON_SCREEN_DUMP

"$bindir/side_by_side" --section fields --rounds "$rounds" --warmup 2 --sync \
  --goals "$results/goals.csv" --cases "$results/fields.csv" \
  --case 'tackon-200' --dir "$work/UP" --before 'cp ../ORIG.TXT PACK.TXT' \
    --check "head -c 4096 PACK.TXT | grep -q 'area: Main Board'" \
    --run "$bindir/tackon" 1 PACK.TXT 'C:\BBS\A200.ADD' \; \
  --case 'tackon-2000' --dir "$work/UP" --before 'cp ../ORIG.TXT PACK.TXT' \
    --check "head -c 4096 PACK.TXT | grep -q 'area: Main Board'" \
    --run "$bindir/tackon" 1 PACK.TXT 'C:\BBS\A2000.ADD' \; \
  --case 'tackon-20000' --dir "$work/UP" --before 'cp ../ORIG.TXT PACK.TXT' \
    --check "head -c 4096 PACK.TXT | grep -q 'area: Main Board'" \
    --run "$bindir/tackon" 1 PACK.TXT 'C:\BBS\A20000.ADD' \; \
  --case 'cat+sync-2000' --dir "$work" --before 'rm -f OUT' \
    --run-out OUT cat BBS/A2000.ADD ORIG.TXT BBS/A2000.ADD \; --run sync OUT \; \
  --ratio 'tackon-2000/cat+sync-2000<=1.5' --label '2,000 AREA fields into 1 MB / cat+sync' \
  --per-item 'tackon-200:200,tackon-2000:2000,tackon-20000:20000<=1.5' \
    --label 'cost of an AREA field at 2,000-20,000 / at 200-2,000'
