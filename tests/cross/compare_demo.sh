#!/bin/sh
# The sample node's demo run by a cross build's programs (under the
# emulator) and by this machine's: every file the run leaves, and what the
# demo prints, must be the same bytes.
#   compare_demo.sh <reference bindir> <cross bindir> <work dir>
# The merged text carries the time of day to the second, so this machine's
# run follows the cross one at once, and a try whose two runs fell on two
# sides of a second boundary is made again: a real difference shows in
# every try, and the last one's is printed.
set -eu
reference=${1:?usage: compare_demo.sh <reference bindir> <cross bindir> <work dir>}
cross=${2:?}
work=${3:?}
demo=$(cd "$(dirname "$0")/../../examples" && pwd)/demo.sh

run() { # bindir dir
  rm -rf "$2"
  mkdir -p "$2"
  status=0
  sh "$demo" "$1" "$2" >"$2/demo.out" 2>"$2/demo.err" || status=$?
  echo "$status" >"$2/demo.status"
}

tries=10
while [ "$tries" -gt 0 ]; do
  tries=$((tries - 1))
  run "$cross" "$work/cross"
  run "$reference" "$work/reference"
  [ -s "$work/reference/demo-run/UPLOAD/PACK.TXT" ] || { echo "this machine's demo left no merged text" >&2; exit 1; }
  if diff -r "$work/reference" "$work/cross" >"$work/diff" 2>&1; then
    files=$(cd "$work/reference" && find . -type f | sort)
    echo "$(echo "$files" | wc -l) files equal, byte for byte:"
    echo "$files"
    exit 0
  fi
done
cat "$work/diff" >&2
echo "the demo's files differ from this machine's (above)" >&2
exit 1
