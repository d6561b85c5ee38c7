#!/bin/sh
# The bulletin door: shows a text file of door markup to the caller
# described in the drop file (DOOR.SYS, DOOR32.SYS or DORINFO1.DEF). The
# caller is on the door's standard input and output, or, with a PORT, on a
# local port the board opened and bridges the caller to (the board does the
# telnet and the character conversion: no ,telnet, no ,utf8); a DOOR32.SYS
# that hands over a socket gives the line itself. No upload file.
# The board runs: bulletin.sh NODE DROPFILE TEXTFILE [PORT]
set -eu
# The board may send SIGHUP or SIGTERM the moment the door lets the caller
# go: a handler notes it, and the script still writes the drop file back
# and returns the door's status. (A handler, not an ignore: the door starts
# with the default again and still ends at once on a real hang-up.)
trap 'signalled=1' HUP TERM
# The programs, never through PATH (a board's environment may have none, or
# one without them): beside this script, else where make install put them.
here=${0%/*}; [ "$here" != "$0" ] || here=.
for bin in "${TACKON_BIN:-$here}" "$here" "$here/../../../../../bin" /usr/local/bin /usr/bin; do
  [ -x "$bin/nodefile" ] && break
done
node=$1 drop=$2 text=$3 port=${4:-}
dir=${NODES:-/srv/tackon/nodes}/$node
export TACKON_LOG="${TACKON_LOG:-${NODES:-/srv/tackon/nodes}/door.log}"  # what the door has to say
mkdir -p "$dir"
unset TACKON_COM1
settings=$("$bin/nodefile" import "$drop" "$dir")
set -a; eval "$settings"; set +a
if [ -n "$port" ]; then
  TACKON_COM1=connect:127.0.0.1:$port
elif [ -z "${TACKON_COM1:-}" ]; then
  TACKON_COM1=stdio
fi
case $text in /*) ;; *) text=$PWD/$text ;; esac
export TACKON_COM1 TACKON_DISPLAY=none TACKON_DRIVE_T="${text%/*}"  # the text's directory as drive T:
status=0
"$bin/bulletin" "$node" "T:\\${text##*/}" || status=$?
"$bin/nodefile" export "$drop" "$dir" || :
exit "$status"
