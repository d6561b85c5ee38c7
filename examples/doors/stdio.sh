#!/bin/sh
# tackon as a door of a board that puts the caller on the door's standard
# input and output, described in DOOR.SYS. The board runs:
# stdio.sh NODE DROPFILE TEXTFILE
set -eu
node=$1 drop=$2 text=$3
dir=${NODES:-/srv/tackon/nodes}/$node addfile=${ADDFILE:-/srv/tackon/BBS.ADD}
mkdir -p "$dir"
settings=$(nodefile import "$drop" "$dir")
set -a; eval "$settings"; set +a
export TACKON_COM1=stdio TACKON_DISPLAY=none  # the port DOOR.SYS names: COM1:
status=0
(cd "$(dirname "$text")" && exec tackon "$node" "$(basename "$text")" "$addfile") || status=$?
nodefile export "$drop" "$dir"
exit "$status"
