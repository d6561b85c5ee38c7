#!/bin/sh
# tackon as a door of a board that opens a local port for the door to call
# and bridges the caller to it, the caller described in DOOR.SYS,
# DORINFO1.DEF or DOOR32.SYS. The board does the telnet and the character
# conversion itself, so the line is the door's bytes: no ,telnet, no ,utf8.
# The board runs: connect.sh NODE DROPFILE TEXTFILE PORT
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
node=$1 drop=$2 text=$3 port=$4
dir=${NODES:-/srv/tackon/nodes}/$node addfile=${ADDFILE:-/srv/tackon/BBS.ADD}
export TACKON_LOG="${TACKON_LOG:-${NODES:-/srv/tackon/nodes}/door.log}"  # what the door has to say
mkdir -p "$dir"
settings=$("$bin/nodefile" import "$drop" "$dir")
set -a; eval "$settings"; set +a
export TACKON_COM1=connect:127.0.0.1:$port TACKON_DISPLAY=none  # the port the drop file names: COM1
case $text in */*) ;; *) text=./$text ;; esac
status=0
(cd "${text%/*}" && exec "$bin/tackon" "$node" "${text##*/}" "$addfile") || status=$?
"$bin/nodefile" export "$drop" "$dir" || :
exit "$status"
