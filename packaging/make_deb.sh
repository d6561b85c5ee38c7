#!/bin/sh
# Builds the Debian package of TACKON for one architecture with dpkg-deb:
#   make_deb.sh <arch> <build dir> <output dir>
# <arch> is dpkg's name: this machine's own (dpkg --print-architecture) is
# built with the host compiler, arm64 and armhf with Debian's cross
# compilers. The programs are built optimised with the options' defaults,
# installed by the tree's install rules under /usr, stripped, and joined by
# the manuals, the copyright file and the changelog; the version is the
# project's (CMake's project VERSION).
set -eu
arch=${1:?usage: make_deb.sh <arch> <build dir> <output dir>}
tree=${2:?}
out=${3:?}
source=$(cd "$(dirname "$0")/.." && pwd)
here="$source/packaging"

toolchain=
case $arch in
  "$(dpkg --print-architecture)") ;;
  arm64) toolchain="$source/cmake/toolchains/aarch64-linux-gnu.cmake" ;;
  armhf) toolchain="$source/cmake/toolchains/arm-linux-gnueabihf.cmake" ;;
  *)
    echo "make_deb.sh: no way to build for $arch here (this machine's architecture, arm64, armhf)" >&2
    exit 2
    ;;
esac

mkdir -p "$tree"
cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >"$tree/configure.log" 2>&1 ||
  { cat "$tree/configure.log" >&2; exit 1; }
cmake --build "$tree" -j "${JOBS:-2}" --target programs
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$tree/CMakeCache.txt")
[ -n "$version" ] && [ -n "$strip" ] || { echo "make_deb.sh: $tree names no project version or strip program" >&2; exit 1; }

root="$tree/deb-root"
rm -rf "$root"
mkdir -p "$root"
# Files as a package has them whatever this machine's umask: directories
# and programs 0755, everything else 0644.
umask 022
DESTDIR="$root" cmake --install "$tree" --prefix /usr >/dev/null
doc="$root/usr/share/doc/tackon"
# The programs without their symbols and the notes a package leaves out.
for program in "$root"/usr/bin/*; do
  "$strip" --strip-all --remove-section=.comment --remove-section=.note "$program"
done
gzip -9n "$root"/usr/share/man/man1/*.1
# The README and the manuals under docs/, as they link to each other.
cp "$source/README.md" "$doc/"
mkdir -p "$doc/docs"
cp -R "$source"/docs/. "$doc/docs/"
cp "$here/copyright" "$doc/copyright"
sed "s/@VERSION@/$version/" "$here/changelog" | gzip -9n >"$doc/changelog.gz"
# lintian's tags that are right about the files and wrong about the
# package, each with its reason (the sysop's manual lists them): only those
# that apply to this build's programs, so that none is left unused.
overrides="$root/usr/share/lintian/overrides/tackon"
mkdir -p "$(dirname "$overrides")"
: >"$overrides"
override() { # tag-and-pointer reason
  printf '# %s\ntackon: %s\n' "$2" "$1" >>"$overrides"
}
why_static="linked static on purpose: a door starts many times a day, and loading the shared C library was most of a run's time"
for program in "$root"/usr/bin/*; do
  name=${program#"$root"/}
  if ! readelf -d "$program" 2>/dev/null | grep -q NEEDED; then
    case $(readelf -h "$program" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p') in
      # A static position-independent program looks to lintian like a
      # shared library that names none of its own.
      DYN) override "shared-library-lacks-prerequisites [$name]" "$why_static" ;;
      EXEC) override "statically-linked-binary [$name]" "$why_static (at a fixed address where the C library cannot link static PIE)" ;;
    esac
  fi
  # The fatal screen's text is the system's own, byte for byte.
  ! grep -q enviroment "$program" || override "spelling-error-in-binary enviroment environment [$name]" "the fatal screen's text as the system has always shown it, byte for byte"
  # Not a word: pieces of strings the compiler packed into instructions.
  ! grep -q defaulH "$program" || override "spelling-error-in-binary defaulH default [$name]" "no text of ours: string pieces the compiler packed into instructions"
done
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f ! -perm -u+x -exec chmod 0644 {} +
find "$root" -type f -perm -u+x -exec chmod 0755 {} +

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" "$here/control" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/tackon_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
