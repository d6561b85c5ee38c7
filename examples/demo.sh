#!/bin/sh
# Runs TACKON on the sample node the way a BBS does after an upload:
#   examples/demo.sh <bindir>
# A scratch copy of the node is made under demo-run/, with drive C: of the
# emulated PC mapped onto it, so the sample files in examples/ stay as they are.
set -eu
bindir=$(cd "${1:?usage: demo.sh <bindir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)/demo-run
node="$here/node"

rm -rf "$root"
mkdir -p "$root/BBS/DOORS" "$root/BBS/ADDS" "$root/BBS/CAPTURE" "$root/UPLOAD"

# DOS text files end their lines with CR LF; the samples are kept with plain
# line ends for easy reading and converted here.
dos() { sed 's/$/\r/' "$1" > "$2"; }
dos "$node/CONFCFG.1" "$root/BBS/CONFCFG.1"
dos "$node/BBS.ADD" "$root/BBS/ADDS/BBS.ADD"
dos "$node/PACK.TXT" "$root/UPLOAD/PACK.TXT"
"$bindir/nodefile" write "$root/BBS/CONFIG.1" "$node/CONFIG.1.txt"
"$bindir/nodefile" write "$root/BBS/DOORS/SXDOOR.1" "$node/SXDOOR.1.txt"

echo "== the caller, as the BBS left it in SXDOOR.1:"
"$bindir/nodefile" show "$root/BBS/DOORS/SXDOOR.1" | sed -n '1,4p;10p'
echo
echo "== running: tackon 1 PACK.TXT C:\\BBS\\ADDS\\BBS.ADD   (in the upload directory)"
status=0
(cd "$root/UPLOAD" && TACKON_DRIVE_C="$root" SYSTEM='C:\BBS' "$bindir/tackon" 1 PACK.TXT 'C:\BBS\ADDS\BBS.ADD') || status=$?
echo "== exit code $status"
echo
echo "== PACK.TXT now:"
tr -d '\r' < "$root/UPLOAD/PACK.TXT"
exit "$status"
