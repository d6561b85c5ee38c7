#!/bin/sh
# Runs TACKON on the sample node the way a BBS does after an upload:
#   examples/demo.sh <bindir> [dir]
# A scratch copy of the node is made in demo-run/ under dir (default: the
# current directory), with drive C: of the emulated PC mapped onto it, so the
# sample files stay as they are, in examples/ or where they were installed.
set -eu
bindir=$(cd "${1:?usage: demo.sh <bindir> [dir]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${2:-.}" && pwd)/demo-run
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
echo "   the caller's line is COM1, left unconnected (TACKON_COM1=null); what the"
echo "   program writes to its console follows, then the local screen at its end"
status=0
(cd "$root/UPLOAD" && TACKON_DRIVE_C="$root" SYSTEM='C:\BBS' TACKON_COM1=null \
  TACKON_DISPLAY=text TACKON_SCREEN_DUMP="$root/SCREEN.TXT" \
  "$bindir/tackon" 1 PACK.TXT 'C:\BBS\ADDS\BBS.ADD') || status=$?
echo "== exit code $status"
echo
echo "== the local screen (80 x 25) as the run left it: status bar, banner"
echo "+--------------------------------------------------------------------------------+"
# Every row padded to the full 80 columns, so the frame shows the screen's edges.
sed -e :a -e 's/^.\{0,79\}$/& /;ta' -e 's/^/|/' -e 's/$/|/' "$root/SCREEN.TXT"
echo "+--------------------------------------------------------------------------------+"
echo
echo "== PACK.TXT now:"
tr -d '\r' < "$root/UPLOAD/PACK.TXT"
exit "$status"
