#!/bin/sh
# The Debian packages each kind of work on TACKON needs, and the step that
# makes sure they are there before anything is built:
#   sh setup.sh SET...          check (and, as root, install) the packages
#   sh setup.sh --list SET...   print the packages of the sets on one line
# SET is one of
#   build   the programs: cmake and a C++ compiler (all that make demo and
#           make install need)
#   check   the plain and sanitizer test suites (make check)
#   fuzz    the fuzz targets, built with clang (make fuzz)
#   cross   cross compilers for aarch64 and armhf, qemu-user, GoogleTest's
#           sources and the target libraries the suites use (the cross
#           checks of make test and make cross; with the plain tree's
#           check set)
#   deb     lintian, and the cross compilers and qemu-user for the arm64
#           and armhf packages (make deb)
#   test    check and fuzz together (make test asks for cross too)
#   bench   the benchmarks (make bench)
#   lint    the lint tools, and all of the above that the lint tree configures
# When every package is installed this says nothing. Otherwise, as root on
# Debian it installs what is missing with apt-get; as anyone else it stops at
# once with exit code 1 and prints the command to run. Where there is no
# dpkg to ask, it names the packages and leaves the rest to cmake.
set -eu

packages() {
  case $1 in
    build) echo cmake make g++ ;;
    check) echo libgtest-dev libgmock-dev pkg-config libvterm-dev tmux man-db zip unzip strace ;;
    fuzz) echo clang libclang-rt-dev ;;
    deb) echo lintian man-db g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user ;;
    cross) echo g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest libstdc++6:arm64 libstdc++6:armhf libvterm-dev:arm64 libvterm-dev:armhf ;;
    test) packages check; packages fuzz ;;
    bench) echo libbenchmark-dev time tmux ;;
    lint) echo clang-format clang-tidy cppcheck; packages test; packages bench ;;
    *)
      echo "setup.sh: no set called '$1' (build, check, fuzz, cross, deb, test, bench, lint)" >&2
      exit 2
      ;;
  esac
}

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: sh setup.sh [--list] build|check|fuzz|cross|deb|test|bench|lint..." >&2; exit 2; }

for set in "$@"; do packages "$set" >/dev/null; done
# Every package once, in the order the sets name them.
wanted=$(for set in "$@"; do packages "$set"; done | tr ' ' '\n' | awk 'NF && !seen[$0]++' | tr '\n' ' ')
wanted=${wanted% }
if [ "$list" = 1 ]; then
  echo "$wanted"
  exit 0
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup.sh: no dpkg here to ask; the Debian packages for '$*' are: $wanted" >&2
  exit 0
fi

# dpkg-query names only the packages it knows; "ii" is installed and fine.
# A name without an architecture wants this machine's (or an "all"
# package): a target library installed for a cross build alone does not
# count. A name with one (libvterm-dev:armhf) wants that one.
native=$(dpkg --print-architecture)
# shellcheck disable=SC2086 # one word per package
installed=$(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Abbrev}\n' $wanted 2>/dev/null |
  awk -v native="$native" '$3 == "ii" { print $1 ":" $2; if ($2 == native || $2 == "all") print $1 }')
missing=$(for p in $wanted; do echo "$installed" | grep -qx "$p" || echo "$p"; done | tr '\n' ' ')
missing=${missing% }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "setup.sh: installing $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A package of another architecture needs dpkg to take that architecture
  # first (the cross builds' target libraries).
  for arch in $(for p in $missing; do case $p in *:*) echo "${p#*:}" ;; esac; done | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  done
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing
  exit 0
fi

echo "setup.sh: '$*' needs packages that are not installed: $missing" >&2
echo "Install them with:" >&2
echo "  sudo apt-get install $missing" >&2
exit 1
