#!/bin/sh
# Installs the Debian packages a purpose needs, when they are missing.
#
#   scripts/setup.sh run     building and running the program (the default)
#   scripts/setup.sh test    that, and what the tests use
#
# Nothing is installed, and no root is asked for, when everything is there.
set -e
purpose=${1:-run}

# The packages by purpose, one a line, in scripts/packages/ (read by the
# shell alone: this runs before anything is installed).
case $0 in */*) lists=${0%/*}/packages ;; *) lists=packages ;; esac
read_list() {
    while read -r line; do
        line=${line%%#*}
        [ -n "$line" ] && printf '%s ' $line
    done <"$lists/$1.txt"
}
case $purpose in
    run) packages=$(read_list run) ;;
    test) packages="$(read_list run) $(read_list test)" ;;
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
