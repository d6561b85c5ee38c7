#!/bin/sh
# Runs make check's suites in a cross-architecture tree, under the emulator
# the tree was configured with: every test but the real-time ones and those
# emulator_skips.txt names, each of which is shown with its reason. A name
# there that the tree does not have is an error, so that a renamed test
# cannot leave a stale entry that skips nothing while the test itself stays
# out of sight.
#   run_suites.sh <build dir> [jobs]
set -eu
tree=${1:?usage: run_suites.sh <build dir> [jobs]}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
skips=$(cd "$(dirname "$0")" && pwd)/emulator_skips.txt

names=$(sed -n 's/^\([A-Za-z0-9_][A-Za-z0-9_./]*\)[[:space:]].*/\1/p' "$skips")
known=$(cd "$tree" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
regex='RealTime\.'
for name in $names; do
  echo "$known" | grep -qxF "$name" || { echo "run_suites.sh: $skips names $name, which $tree has no test of" >&2; exit 1; }
  regex="$regex|^$(echo "$name" | sed 's/[.]/\\./g')\$"
done
echo "== $tree: skipped under the emulator:"
sed -n 's/^\([A-Za-z0-9_][A-Za-z0-9_./]*\)[[:space:]]*\(.*\)/   \1: \2/p' "$skips"
cd "$tree" && ctest --output-on-failure -j "$jobs" -E "$regex"
# The texts past 2 GiB are slow (they write some 4 GiB) but wait on no
# clock, and a 32-bit target is where their offsets matter most: they run
# here too.
ctest --output-on-failure -R '^BigTextRealTime\.'
