#!/bin/sh
# tackon as a door of a board that bridges the caller to a local port the door
# listens on, as an emulated PC's serial port is bridged to one; the caller
# described in DOOR.SYS or DORINFO1.DEF. The board runs:
# listen.sh NODE DROPFILE TEXTFILE PORT, and connects the caller to the port.
set -eu
node=$1 drop=$2 text=$3 port=$4
dir=${NODES:-/srv/tackon/nodes}/$node addfile=${ADDFILE:-/srv/tackon/BBS.ADD}
mkdir -p "$dir"
settings=$(nodefile import "$drop" "$dir")
set -a; eval "$settings"; set +a
export TACKON_COM1=listen:127.0.0.1:$port,wait=60  # the caller, within a minute
status=0
(cd "$(dirname "$text")" && exec tackon "$node" "$(basename "$text")" "$addfile") || status=$?
nodefile export "$drop" "$dir"
exit "$status"
