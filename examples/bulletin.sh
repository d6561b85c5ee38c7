#!/bin/sh
# Runs the bulletin door on the sample node with this terminal as the sysop's
# local screen and keyboard, and the caller at the far end of a TCP
# connection. Start the caller first, in another terminal, listening on the
# port (default 2323); raw keys and no local echo suit a door best:
#   socat -,raw,echo=0 TCP-LISTEN:2323,reuseaddr     (or: nc -l 127.0.0.1 2323)
# then the door, which dials it as its modem line:
#   examples/bulletin.sh <bindir> [port] [dir]
# The door waits at each pause for Space or Enter from either side;
# F1 chats, PgUp/PgDn move the time, F10 the status bar, Alt-Q capture,
# Alt-X ends the session. A scratch copy of the node lives in bulletin-run/
# under dir (default: the current directory), so the samples stay as they are.
set -eu
bindir=$(cd "${1:?usage: bulletin.sh <bindir> [port] [dir]}" && pwd)
port=${2:-2323}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${3:-.}" && pwd)/bulletin-run
node="$here/node"

rm -rf "$root"
mkdir -p "$root/BBS/DOORS" "$root/BBS/CAPTURE"
"$bindir/nodefile" write "$root/BBS/CONFIG.1" "$node/CONFIG.1.txt"
"$bindir/nodefile" write "$root/BBS/DOORS/SXDOOR.1" "$node/SXDOOR.1.txt"
cp "$node/BULLETIN.TXT" "$root/BBS/BULLETIN.TXT"

status=0
TACKON_DRIVE_C="$root" SYSTEM='C:\BBS' TACKON_COM1="connect:127.0.0.1:$port" \
  "$bindir/bulletin" 1 'C:\BBS\BULLETIN.TXT' || status=$?
echo "== exit code $status; the caller's record as the door wrote it back:"
"$bindir/nodefile" show "$root/BBS/DOORS/SXDOOR.1" | grep -E '^(TimeLeft|CarrierLost|Chatted|CaptureOn|StatusBarOn|Flag)'
exit "$status"
