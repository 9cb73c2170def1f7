#!/bin/sh
# Installs the Debian packages a purpose needs, when they are missing.
#
#   scripts/setup.sh run     building and running the program (the default)
#   scripts/setup.sh test    that, and what the tests use
#
# Nothing is installed, and no root is asked for, when everything is there.
set -e
purpose=${1:-run}

# The PDF printer route draws with cairo in a fontconfig-found font on the
# paper libpaper names.
run_packages="g++ cmake ninja-build pkg-config libncurses-dev libsodium-dev libcairo2-dev libfontconfig-dev libpaper-dev fonts-dejavu-core"
# The tests drive the program in real terminals (tmux, libvterm) of every
# kind Debian describes (ncurses-term) and in a locale they make (locales),
# print through a CUPS server of their own, read PDF documents
# (poppler-utils, qpdf), read the man page and the package they build, kill
# the program at chosen system calls (strace), make small ext4 file systems
# with append-only and immutable files (e2fsprogs), read and write sealed
# files with a second implementation (python3-nacl), and fuzz with clang's
# libFuzzer.
test_packages="$run_packages libgtest-dev tmux libvterm-dev ncurses-term locales poppler-utils qpdf cups cups-client cups-bsd cups-filters groff-base man-db dpkg-dev fakeroot strace e2fsprogs python3-nacl clang libclang-rt-14-dev"

case $purpose in
    run) packages=$run_packages ;;
    test) packages=$test_packages ;;
    *) echo "usage: scripts/setup.sh [run|test]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "setup.sh: these packages are missing:$missing" >&2
    echo "setup.sh: install them as root (apt-get install$missing)," >&2
    echo "setup.sh: or build without root as the README shows under \"Without root\"." >&2
    exit 1
fi
echo "Installing:$missing"
$sudo apt-get -o DPkg::Lock::Timeout=600 update
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y $missing
