#!/bin/sh
# The sample node's demo, and nodefile import of the sample drop files, run
# by a cross build's programs (under the emulator) and by this machine's:
# every file the runs leave, and what they print, must be the same bytes.
#   compare_demo.sh <reference bindir> <cross bindir> <work dir>
# The merged text carries the time of day to the second, so this machine's
# run follows the cross one at once, and a try whose two runs fell on two
# sides of a second boundary is made again: a real difference shows in
# every try, and the last one's is printed.
set -eu
reference=$(cd "${1:?usage: compare_demo.sh <reference bindir> <cross bindir> <work dir>}" && pwd)
cross=$(cd "${2:?}" && pwd)
work=${3:?}
demo=$(cd "$(dirname "$0")/../../examples" && pwd)/demo.sh

examples=$(dirname "$demo")

# Each run works in the same directory, so that the paths the programs
# print are the same, and is then moved aside under its name.
run() { # bindir name
  rm -rf "$work/run" "${work:?}/$2"
  mkdir -p "$work/run"
  status=0
  sh "$demo" "$1" "$work/run" >"$work/run/demo.out" 2>"$work/run/demo.err" || status=$?
  echo "$status" >"$work/run/demo.status"
  # nodefile import of the three sample drop files: the node files each
  # one gives, and the settings it prints.
  for drop in "$examples"/dropfiles/*; do
    case $drop in */README) continue ;; esac
    name=import-$(basename "$drop")
    mkdir "$work/run/$name"
    status=0
    (cd "$work/run" && "$1/nodefile" import "$drop" "$name" >"$name.out" 2>"$name.err") || status=$?
    echo "$status" >"$work/run/$name.status"
  done
  mv "$work/run" "$work/$2"
}

tries=10
while [ "$tries" -gt 0 ]; do
  tries=$((tries - 1))
  run "$cross" cross
  run "$reference" reference
  # What is compared must be real work, not the same failure twice.
  [ -s "$work/reference/demo-run/UPLOAD/PACK.TXT" ] || { echo "this machine's demo left no merged text" >&2; exit 1; }
  for status in "$work"/reference/import-*.status; do
    [ "$(cat "$status")" = 0 ] || { echo "this machine's nodefile import failed: $(cat "${status%.status}.err")" >&2; exit 1; }
  done
  if diff -r "$work/reference" "$work/cross" >"$work/diff" 2>&1; then
    files=$(cd "$work/reference" && find . -type f | sort)
    echo "$(echo "$files" | wc -l) files equal, byte for byte:"
    echo "$files"
    exit 0
  fi
done
cat "$work/diff" >&2
echo "the files differ from this machine's (above)" >&2
exit 1
