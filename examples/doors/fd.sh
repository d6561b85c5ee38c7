#!/bin/sh
# tackon as a door of a board that hands over the caller's socket as an open
# descriptor named in DOOR32.SYS. The board runs: fd.sh NODE DROPFILE TEXTFILE
set -eu
node=$1 drop=$2 text=$3
dir=${NODES:-/srv/tackon/nodes}/$node addfile=${ADDFILE:-/srv/tackon/BBS.ADD}
mkdir -p "$dir"                             # the node's files, made anew for each call
settings=$(nodefile import "$drop" "$dir")  # SYSTEM, TACKON_DRIVE_N, TACKON_COM1=fd:N,telnet
set -a; eval "$settings"; set +a
status=0
(cd "$(dirname "$text")" && exec tackon "$node" "$(basename "$text")" "$addfile") || status=$?
nodefile export "$drop" "$dir"              # the time left, back to the board
exit "$status"
