#!/bin/sh
# Installs a built package with dpkg into a throw-away root, checks that
# every program, manual page and manual is in place, runs the installed
# demo from the installed examples, then purges the package and checks that
# nothing of it is left: no file outside dpkg's own records, and no record
# of the package in them.
#   test_deb.sh <package.deb> [EMULATOR...]
# A package of another architecture is installed the same way (the root's
# dpkg takes that architecture), and its programs run under EMULATOR
# (qemu-aarch64, qemu-arm).
set -eu
deb=$(cd "$(dirname "${1:?usage: test_deb.sh <package.deb> [EMULATOR...]}")" && pwd)/$(basename "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
fail() { echo "test_deb.sh: $*" >&2; exit 1; }

# An empty system as dpkg needs it: its database and its log's directory.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
: >"$root/var/lib/dpkg/status"
(cd "$root" && find . ! -path './var/lib/dpkg/*' ! -path './var/log/*' | sort) >"$work/before"
arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  [ $# -gt 0 ] || fail "$arch is not this machine's architecture: name an emulator to run its programs"
  dpkg --root="$root" --add-architecture "$arch"
fi

dpkg --root="$root" --install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg --install failed"; }
[ "$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' tackon)" = "ii " ] || fail "dpkg does not have tackon installed"

for f in bin/tackon bin/nodefile bin/bulletin share/doc/tackon/copyright share/doc/tackon/changelog.gz \
  share/doc/tackon/README.md share/doc/tackon/docs/sysop.md share/doc/tackon/examples/demo.sh \
  share/doc/tackon/examples/node/BBS.ADD share/man/man1/tackon.1.gz share/man/man1/nodefile.1.gz \
  share/man/man1/bulletin.1.gz; do
  [ -f "$root/usr/$f" ] || fail "the package put no /usr/$f in place"
done
# Every program with a manual page in the sources is in the package.
for page in "$(dirname "$0")"/../man/*.1; do
  [ -x "$root/usr/bin/$(basename "$page" .1)" ] || fail "the package has no program $(basename "$page" .1)"
done
for program in "$root"/usr/bin/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$program").1.gz" ] || fail "$(basename "$program") has no manual page"
  if readelf -d "$program" | grep -q NEEDED; then
    readelf -d "$program" | grep NEEDED | grep -qv 'libc\.so\|libm\.so' && fail "$program needs a library beyond the C library"
  fi
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
  [ -z "$warnings" ] || fail "man warns on $page: $warnings"
done

# The demo as the installed examples run it, from the installed programs:
# exit 0, and the sample text got the add-file in front of its old text.
# Under an emulator, the programs are started through launchers of the
# same names.
bindir="$root/usr/bin"
if [ $# -gt 0 ]; then
  bindir="$work/launchers"
  mkdir -p "$bindir"
  for program in "$root"/usr/bin/*; do
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$program" >"$bindir/$(basename "$program")"
    chmod +x "$bindir/$(basename "$program")"
  done
fi
mkdir -p "$work/demo"
status=0
sh "$root/usr/share/doc/tackon/examples/demo.sh" "$bindir" "$work/demo" >"$work/demo.out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/demo.out" >&2; fail "the installed demo ended with $status"; }
merged="$work/demo/demo-run/UPLOAD/PACK.TXT"
original="$root/usr/share/doc/tackon/examples/node/PACK.TXT"
[ "$(wc -c <"$merged")" -gt "$(wc -c <"$original")" ] || fail "the installed demo merged nothing into PACK.TXT"
tr -d '\r' <"$merged" | grep -qF "$(head -n 1 "$original")" || fail "the merged PACK.TXT lost its old text"
grep -q '^== exit code 0$' "$work/demo.out" || fail "the installed demo did not report exit code 0"

dpkg --root="$root" --purge tackon >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
(cd "$root" && find . ! -path './var/lib/dpkg/*' ! -path './var/log/*' | sort) >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "files left behind after the purge (above)"
! ls "$root/var/lib/dpkg/info" | grep -q '^tackon\.' || fail "dpkg kept records of tackon: $(ls "$root/var/lib/dpkg/info")"
! grep -q '^Package: tackon$' "$root/var/lib/dpkg/status" || fail "dpkg's status still lists tackon"
echo "$(basename "$deb"): installed into a throw-away root, the demo ran from the installed examples${1:+ under $1}, purged with nothing left"
