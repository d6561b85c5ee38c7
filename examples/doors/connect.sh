#!/bin/sh
# tackon as a door of a board that opens a local port for the door to call,
# the caller described in DOOR.SYS or DORINFO1.DEF. The board runs:
# connect.sh NODE DROPFILE TEXTFILE PORT
set -eu
node=$1 drop=$2 text=$3 port=$4
dir=${NODES:-/srv/tackon/nodes}/$node addfile=${ADDFILE:-/srv/tackon/BBS.ADD}
mkdir -p "$dir"
settings=$(nodefile import "$drop" "$dir")
set -a; eval "$settings"; set +a
export TACKON_COM1=connect:127.0.0.1:$port  # the port the drop file names: COM1
status=0
(cd "$(dirname "$text")" && exec tackon "$node" "$(basename "$text")" "$addfile") || status=$?
nodefile export "$drop" "$dir"
exit "$status"
