#!/bin/sh
# tackon as a board's upload step: merges the add-file into the text that
# travels with an uploaded file. The board runs, for each uploaded file:
#   upload.sh FILE [--text NAME] [nodefile make OPTION VALUE]...
# e.g. upload.sh /srv/bbs/files/new/demo.zip --node 2 --name 'Jane Caller'
#
# A ZIP archive gets the add-file merged into its FILE_ID.DIZ (found in
# any case), or into the member NAME that --text gives; any other upload
# that holds text (no NUL byte in its first 64 KiB) is merged itself. The
# options after FILE, except --text, say who uploaded it, as
# `nodefile make` takes them (--node, --name, --location, --time-left,
# ...); the node files are made for this run alone, so uploads processed
# at once never see each other's uploader.
#
# Settings, from the environment:
#   ADDFILE     the add-file (default /srv/tackon/BBS.ADD)
#   CONFERENCES the board's conference list for AREA fields (default: none,
#               the sample node's list)
#   TACKON_BIN  where tackon and nodefile are (default: beside this script,
#               then ../bin, then the bin directory of an installed copy,
#               /usr/local/bin, /usr/bin); PATH is not used
#   TACKON_LOG  a log every outcome is appended to, as the programs do
#   TMPDIR      where the private working directory is made (default /tmp)
#
# Exit status: 1 when the board should refuse the upload (a ZIP that is
# damaged, or that holds a member named outside its own directory or a
# link); 0 otherwise, merged or not, and when a signal ends the step: a
# failure of this step leaves the upload exactly as it was and says why on
# standard error and in the log.
#
# Another archive format (the board's own tools decide which come in):
# give it a kind where the first bytes are looked at ("case $magic"), and
# a branch in each of the two "case $kind" blocks: the first lists the
# members with the format's own tool, refuses the same names and links,
# and takes the text out to "$work/UPLOAD.TXT"; the second builds the new
# archive in "$new" from a copy of the upload and checks it. The merge,
# the replacement and the clean-up are shared.
# shellcheck disable=SC2015,SC2317 # "a && b || skip" skips when either fails; the clean-up runs from traps
set -u
PATH=/usr/bin:/bin
export PATH
# A log made here gets the programs' mode for it, 0640; everything else is
# made in the private directory (mode 0700) or given its mode.
umask 027

me=upload
node=1
file=
text=
tmp=
placed=
status=0

log() {
  printf '%s: %s\n' "$me" "$1" >&2
  [ -n "${TACKON_LOG:-}" ] || return 0
  # The log is appended to as the programs append to it, and never
  # through a link or into anything but a regular file.
  if [ -L "$TACKON_LOG" ] || { [ -e "$TACKON_LOG" ] && [ ! -f "$TACKON_LOG" ]; }; then
    printf '%s: TACKON_LOG=%s: not a regular file: no log kept\n' "$me" "$TACKON_LOG" >&2
    return 0
  fi
  printf '%s %s node %s pid %s: %s\n' "$(date +%Y-%m-%dT%H:%M:%S%:z)" "$me" "$node" "$$" "$1" >>"$TACKON_LOG" ||
    printf '%s: TACKON_LOG=%s: the log takes no more\n' "$me" "$TACKON_LOG" >&2
}
# Ends the step: the upload untouched unless it was replaced whole.
finish() {
  status=$1
  exit "$status"
}
skip() {
  log "$file: $1; the upload stays as it was"
  finish 0
}
refuse() {
  log "$file: $1; the upload is refused"
  finish 1
}
cleanup() {
  [ -z "$placed" ] || rm -f -- "$placed"
  [ -z "$tmp" ] || rm -rf -- "$tmp"
}
trap cleanup EXIT
# A signal ends the step as any other failure does: the upload as it was,
# and no refusal, since the upload itself is not at fault.
for sig in HUP INT TERM; do
  # shellcheck disable=SC2064 # the signal's name, fixed now
  trap "log \"\$file: ended by SIG$sig; the upload stays as it was\"; cleanup; trap - EXIT; exit 0" "$sig"
done

# ---- the words ---------------------------------------------------------------
[ $# -ge 1 ] || {
  log "usage: upload.sh FILE [--text NAME] [nodefile make OPTION VALUE]..."
  finish 0
}
file=$1
shift
set -- "$@" --end-of-words
while [ "$1" != --end-of-words ]; do
  case $1 in
    --text) [ "$2" != --end-of-words ] || skip "--text: its name is missing"; text=$2; shift 2; continue ;;
    --text=*) text=${1#--text=}; shift; continue ;;
    --node) [ "$2" != --end-of-words ] && node=$2 ;;
    --node=*) node=${1#--node=} ;;
  esac
  set -- "$@" "$1"
  shift
done
shift  # the end mark; "$@" is what nodefile make takes
case $node in '' | *[!0-9]*) node=1; skip "--node: not a node number" ;; esac
# As nodefile reads it: 007 is node 7, and tackon must name the same files.
while case $node in 0?*) true ;; *) false ;; esac do node=${node#0}; done

# ---- the programs --------------------------------------------------------------
here=$(cd "$(dirname "$0")" && pwd -P) || skip "cannot find this script's directory"
bin=
for dir in ${TACKON_BIN:+"$TACKON_BIN"} "$here" "$here/../bin" "$here/../../../../bin" /usr/local/bin /usr/bin; do
  if [ -x "$dir/tackon" ] && [ -x "$dir/nodefile" ]; then
    bin=$dir
    break
  fi
done
[ -n "$bin" ] || skip "tackon and nodefile not found (set TACKON_BIN)"
for tool in zip:zip unzip:unzip zipinfo:unzip; do
  [ -x "/usr/bin/${tool%:*}" ] || skip "/usr/bin/${tool%:*} is not there (Debian package ${tool#*:})"
done
addfile=${ADDFILE:-/srv/tackon/BBS.ADD}

# ---- the upload ---------------------------------------------------------------
[ ! -L "$file" ] || skip "a link, not the upload itself"
[ -f "$file" ] || skip "not a regular file"
[ -f "$addfile" ] && [ ! -L "$addfile" ] || skip "the add-file $addfile is not a regular file"
before=$(stat -c '%d:%i:%s:%Y' -- "$file") || skip "cannot look at it"
magic=$(head -c 4 -- "$file" | od -An -tx1 | tr -d ' \n') || skip "cannot read it"
case $magic in
  504b0304) kind=zip ;;
  504b0506) skip "an empty ZIP archive: nothing to merge" ;;
  *)
    sample=$(head -c 65536 -- "$file" | wc -c) || skip "cannot read it"
    plain=$(head -c 65536 -- "$file" | tr -d '\000' | wc -c) || skip "cannot read it"
    [ "$sample" = "$plain" ] || skip "neither a ZIP archive nor a text: nothing to merge"
    kind=text
    ;;
esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tackon-upload.XXXXXX") || {
  tmp=
  skip "no private temporary directory"
}
work=$tmp/work
new=$tmp/new.zip  # zip names an archive without .zip with one
mkdir "$work" "$tmp/node" "$tmp/root" || skip "cannot make its working directories"
cp -- "$addfile" "$work/BBS.ADD" || skip "cannot read the add-file $addfile"

# What a tool said went wrong, on one line: its first sentence, without
# the line that only names the archive.
why() { sed -e '/^\[.*\]$/d' -- "$tmp/why" | tr -s ' \t\n' '   ' | sed -e 's/^ //' -e 's/\.  *.*$/./' -e 's/ $//' | cut -c1-300; }

# A member name as unzip's pattern for just that member: its wildcard
# characters and backslashes stand for themselves, and a leading dash is
# no option.
literal() { printf '%s\n' "$1" | sed -e 's/\\/\\\\/g' -e 's/[[*?]/[&]/g' -e 's/^-/[-]/'; }

case $kind in
  zip)
    # Every name is looked at before anything is taken out: none may leave
    # the archive's own directory, and no member may be a link, since
    # whoever unpacks the upload would follow it.
    unzip -Z1 -- "$file" >"$tmp/names" 2>"$tmp/why" </dev/null ||
      refuse "not a readable ZIP archive ($(why))"
    if bad=$(grep -m 1 -E '^/|^\\|^[A-Za-z]:[/\\]|(^|/|\\)\.\.(/|\\|$)' "$tmp/names"); then
      refuse "the member \"$bad\" is named outside the archive's directory"
    fi
    zipinfo -s -- "$file" '*' >"$tmp/kinds" 2>"$tmp/why" </dev/null ||
      refuse "cannot list the kinds of its members ($(why))"
    if grep -q '^l' "$tmp/kinds"; then
      refuse "the member \"$(grep -m 1 '^l' "$tmp/kinds" | awk '{print $NF}')\" is a link"
    fi
    # An encrypted member (zipinfo writes its kind, t or b, in upper case)
    # cannot be tested without its password: an empty one would pass the
    # password's own check one time in 256 and then fail as damage.
    if awk '$5 ~ /^[TB]/ { found = 1 } END { exit !found }' "$tmp/kinds"; then
      skip "it holds encrypted members: nothing is tested or merged"
    fi
    # An empty password all the same: unzip never asks for one on a
    # terminal, and what it missed shows as such (82), not as damage.
    tested=0
    unzip -tqq -P '' -- "$file" >"$tmp/why" 2>&1 </dev/null || tested=$?
    case $tested in
      0) ;;
      82) skip "it holds encrypted members: nothing is tested or merged" ;;
      *) refuse "a damaged ZIP archive ($(why))" ;;
    esac
    # The text: the member --text names, else FILE_ID.DIZ in the archive's
    # top directory, in any case; the first in the archive's order.
    if [ -n "$text" ]; then
      member=$(want=$text awk 'tolower($0) == tolower(ENVIRON["want"]) { print; exit }' "$tmp/names")
      [ -n "$member" ] || skip "no member $text in the archive: nothing to merge"
    else
      member=$(awk 'toupper($0) == "FILE_ID.DIZ" { print; exit }' "$tmp/names")
      [ -n "$member" ] || skip "no FILE_ID.DIZ in the archive: nothing to merge"
    fi
    case $member in */) skip "$member is a directory: nothing to merge" ;; esac
    unzip -p -P '' -- "$file" "$(literal "$member")" >"$work/UPLOAD.TXT" 2>"$tmp/why" </dev/null ||
      skip "cannot take $member out ($(why))"
    ;;
  text)
    member=$(basename -- "$file")
    cp -- "$file" "$work/UPLOAD.TXT" || skip "cannot copy it"
    ;;
esac
cp -- "$work/UPLOAD.TXT" "$tmp/text.before" || skip "cannot copy the text"

# ---- the merge -------------------------------------------------------------------
if [ -n "${CONFERENCES:-}" ]; then
  [ -f "$CONFERENCES" ] && [ ! -L "$CONFERENCES" ] || skip "the conference list $CONFERENCES is not a regular file"
  cp -- "$CONFERENCES" "$tmp/node/CONFCFG.$node" || skip "cannot read the conference list $CONFERENCES"
fi
settings=$("$bin/nodefile" make "$tmp/node" "$@" </dev/null) ||
  skip "nodefile make refused the uploader's words"
merged=0
(
  set -a
  eval "$settings"
  set +a
  export TACKON_DISPLAY=none
  cd "$work" && exec "$bin/tackon" "$node" UPLOAD.TXT BBS.ADD </dev/null >/dev/null
) || merged=$?
[ "$merged" = 0 ] || skip "tackon ended with $merged on $member"
# tackon ends with 0 also when it did not start or kept the old text, so
# the merge shows only in the text itself.
[ ! -e "$work/TACKON.TMP" ] || skip "tackon kept the old text of $member"
! cmp -s -- "$work/UPLOAD.TXT" "$tmp/text.before" || skip "tackon did not change $member"

# ---- the new upload -----------------------------------------------------------
case $kind in
  zip)
    # A copy is updated, the other members copied over as they are, and
    # then compared with the original before it may take its place.
    cp -- "$file" "$new" || skip "cannot copy it"
    case $member in */*) mkdir -p -- "$tmp/root/${member%/*}" || skip "cannot make $member's directory" ;; esac
    cp -- "$work/UPLOAD.TXT" "$tmp/root/$member" && chmod 644 -- "$tmp/root/$member" || skip "cannot place the text"
    (cd "$tmp/root" && zip -q -nw -b "$tmp" "$new" -- "$member" </dev/null >"$tmp/why" 2>&1) ||
      skip "zip could not put $member back ($(why))"
    unzip -tqq -P '' -- "$new" >"$tmp/why" 2>&1 </dev/null || skip "the new archive does not test good"
    unzip -Z1 -- "$new" >"$tmp/names.after" </dev/null && cmp -s -- "$tmp/names" "$tmp/names.after" ||
      skip "the new archive's members are not the old ones"
    unzip -p -P '' -- "$new" "$(literal "$member")" </dev/null | cmp -s -- - "$work/UPLOAD.TXT" ||
      skip "the new archive does not hold the merged text"
    ;;
  text)
    mv -- "$work/UPLOAD.TXT" "$new" || skip "cannot move the merged text"
    ;;
esac
# The new upload takes the old one's place in one rename, with its mode
# and owner, and only if nobody changed the old one meanwhile.
placed=$(mktemp -- "$(dirname -- "$file")/.tackon-upload.XXXXXX") || {
  placed=
  skip "cannot make a file beside it"
}
cat -- "$new" >"$placed" || skip "cannot write the new upload beside it"
chmod "$(stat -c %a -- "$file")" -- "$placed" || skip "cannot give the new upload the old one's mode"
if [ "$(stat -c %u:%g -- "$file")" != "$(stat -c %u:%g -- "$placed")" ]; then
  chown "$(stat -c %u:%g -- "$file")" -- "$placed" 2>/dev/null || skip "cannot give the new upload the old one's owner"
fi
[ "$(stat -c '%d:%i:%s:%Y' -- "$file")" = "$before" ] || skip "it changed while it was merged"
mv -f -- "$placed" "$file" || skip "cannot put the new upload in its place"
placed=
log "$file: merged $(basename -- "$addfile") into $member"
finish 0
