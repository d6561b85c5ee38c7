#!/bin/sh
# tackon as a door of a board that hands over the caller's socket as an open
# descriptor named in DOOR32.SYS. The board runs: fd.sh NODE DROPFILE TEXTFILE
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
node=$1 drop=$2 text=$3
dir=${NODES:-/srv/tackon/nodes}/$node addfile=${ADDFILE:-/srv/tackon/BBS.ADD}
export TACKON_LOG="${TACKON_LOG:-${NODES:-/srv/tackon/nodes}/door.log}"  # what the door has to say
mkdir -p "$dir"  # the node's files, made anew for each call
settings=$("$bin/nodefile" import "$drop" "$dir")  # SYSTEM, TACKON_DRIVE_N, TACKON_COM1=fd:N,telnet
set -a; eval "$settings"; set +a
case $text in */*) ;; *) text=./$text ;; esac
status=0
(cd "${text%/*}" && exec "$bin/tackon" "$node" "${text##*/}" "$addfile") || status=$?
"$bin/nodefile" export "$drop" "$dir" || :  # the time left, back to the board
exit "$status"
