#!/bin/sh
# Runs a command as on a machine where the given Debian packages were never
# installed, without changing this one: in a private mount namespace, /usr
# is seen through an overlay in which every file of those packages is
# deleted. A package with no files of its own outside /usr/share (a
# metapackage such as pkg-config or libclang-rt-dev) stands for the
# packages it depends on, which are hidden instead. Packages that are not
# installed are skipped. dpkg's status file is seen without the hidden
# packages (read-only: nothing can be installed in there).
#   without_packages.sh PACKAGE... -- COMMAND [ARG...]
# Exits with the command's status, or 77 when this machine cannot do it
# (not root, no unshare, no dpkg, no overlay file system).
set -eu

usage() {
  echo "usage: without_packages.sh PACKAGE... -- COMMAND [ARG...]" >&2
  exit 2
}
cannot() {
  echo "without_packages.sh: $*" >&2
  exit 77
}

packages=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  packages="$packages $1"
  shift
done
[ "${1:-}" = -- ] || usage
shift
[ $# -gt 0 ] || usage

[ "$(id -u)" = 0 ] || cannot "needs root for a mount namespace"
command -v unshare >/dev/null 2>&1 || cannot "needs unshare (util-linux)"
command -v dpkg-query >/dev/null 2>&1 || cannot "needs dpkg to know the packages' files"

# A package may be installed for more than one architecture (a library's
# -dev package beside a cross build's); each instance is asked by its own
# name, since dpkg refuses a bare name that stands for several, and every
# instance is hidden.
instances() { dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "$1" 2>/dev/null | awk '$2 == "ii" {print $1}'; }
installed() { [ -n "$(instances "$1")" ]; }
files_of() { for i in $(instances "$1"); do dpkg-query -L "$i"; done; }
# Files that are not a directory of the base system or documentation.
own_files() { files_of "$1" 2>/dev/null | grep -v -e '^/\.$' -e '^/usr$' -e '^/usr/share$' -e '^/usr/share/'; }
depends() {
  dpkg-query -W -f='${Depends},\n' "$1" 2>/dev/null | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:.*//' -e 's/ //g'
}

# The packages to hide, metapackages replaced by what they stand for; dpkg
# forgets both.
hidden=
forgotten=
todo=$packages
while [ -n "$(echo $todo)" ]; do
  next=
  for p in $todo; do
    case " $forgotten " in *" $p "*) continue ;; esac
    installed "$p" || continue
    forgotten="$forgotten $p"
    if [ -z "$(own_files "$p")" ]; then
      next="$next $(depends "$p" | tr '\n' ' ')"
    else
      hidden="$hidden $p"
    fi
  done
  todo=$next
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/work"
# Every file of the packages as a path below /usr (directories, and links
# to them, stay: other packages share them); on a merged-/usr system /lib,
# /bin and /sbin lead into /usr.
for p in $hidden; do files_of "$p"; done | while IFS= read -r file; do
  [ ! -d "$file" ] || continue
  [ -e "$file" ] || [ -L "$file" ] || continue
  case $file in
    /usr/*) ;;
    *)
      top=${file#/}
      top=/${top%%/*}
      [ -L "$top" ] || continue
      case $(readlink "$top") in usr/* | /usr/*) file=/usr$file ;; *) continue ;; esac
      ;;
  esac
  echo "${file#/usr}"
done | sort -u >"$work/files"
# A character device 0/0 in the overlay's upper layer deletes the file below.
sed 's|/[^/]*$||' "$work/files" | sort -u | (cd "$work/upper" && sed 's|^/|./|' | xargs -r mkdir -p)
while IFS= read -r file; do mknod "$work/upper$file" c 0 0; done <"$work/files"

# dpkg's own record forgets them too, so that asking dpkg gives the same
# answer as looking for the files.
awk -v hidden="$forgotten" '
  BEGIN { RS = ""; ORS = "\n\n"; n = split(hidden, list, " "); for (i = 1; i <= n; i++) drop[list[i]] = 1 }
  { name = $0; sub(/^Package: /, "", name); sub(/\n.*/, "", name); if (!(name in drop)) print }
' /var/lib/dpkg/status >"$work/status"

# Both are mounted in the namespace only; the command's status is passed
# on. A mount that fails means this machine cannot simulate it.
set +e
unshare -m sh -c '
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr || exit 77
  mount --bind -o ro "$1/status" /var/lib/dpkg/status || exit 77
  shift
  exec "$@"' sh "$work" "$@"
status=$?
[ "$status" != 77 ] || cannot "could not mount an overlay on /usr"
exit "$status"
