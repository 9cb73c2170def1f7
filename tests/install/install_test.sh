#!/bin/sh
# What a user gets from `cmake --install` and from the Debian package: the
# binary and its man page where Debian programs keep them, a man page that
# renders without a warning, a package whose dependencies are the libraries
# the binary links.
#
#   install_test.sh BUILD-DIR SOURCE-DIR
set -u
build=$1
source=$2
skip=77
fail=0
check() {  # what, then the command that must succeed
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

for tool in groff man dpkg-deb cpack; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit $skip; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ww-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# cmake --install
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
check "bin/walletward is an executable" test -x "$tmp/prefix/bin/walletward"
check "share/man/man1/walletward.1 is there" test -f "$tmp/prefix/share/man/man1/walletward.1"
check "the installed binary says its version" \
    sh -c '[ "$("$1" --version | head -n 1)" = "walletward 3.0" ]' sh "$tmp/prefix/bin/walletward"

# The man page
page=$source/docs/walletward.1
groff -man -ww -z "$page" >"$tmp/groff.out" 2>&1
check "groff -man -ww -z finds nothing to warn about" test ! -s "$tmp/groff.out"
[ -s "$tmp/groff.out" ] && cat "$tmp/groff.out"
MANWIDTH=80 man -l "$page" >"$tmp/man.txt" 2>"$tmp/man.err"
check "man -l renders it without a complaint" test ! -s "$tmp/man.err"
# Read on one long line per paragraph, so no word is broken.
MANWIDTH=1000 man -l "$page" >"$tmp/man.txt" 2>/dev/null
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" NOTES; do
    check "section $section" grep -q "^$section\$" "$tmp/man.txt"
done
# Each menu item, each setting, each exit status, the warning on the scrambler.
for word in "1 - Display" "2 - Create/add" "3 - Report lost" "4 - Delete" "5 - Encode/Decode" "6 - Exit" \
    WALLETWARD_PRINTER WALLETWARD_PRINT_TIMEOUT WALLETWARD_JOB ESCDELAY VAULTREC.DAT LPT1.PRN "not encryption"; do
    check "the page tells of $word" grep -q -- "$word" "$tmp/man.txt"
done
for status in 0 1 2 130; do
    check "exit status $status" sh -c "sed -n '/^EXIT STATUS/,/^NOTES/p' '$tmp/man.txt' | grep -q '^       $status  '"
done

# The Debian package
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1
check "cpack -G DEB succeeds" test $? -eq 0
deb=$(ls "$tmp"/pkg/walletward_3.0_*.deb 2>/dev/null | head -n 1)
check "a walletward_3.0 package is made" test -n "$deb"
if [ -n "$deb" ]; then
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libc6 libncursesw6 libtinfo6 libstdc++6 libcairo2 libsodium23; do
        check "it depends on $lib" sh -c "echo '$depends' | grep -q '$lib (>='"
    done
    # libpaper1 declares no version for its symbols.
    check "it depends on libpaper1" sh -c "echo '$depends' | grep -qE '(^|, )libpaper1(,|\$| )'"
    check "it recommends the PDF route's font" sh -c "dpkg-deb -f '$deb' Recommends | grep -q fonts-dejavu-core"
    dpkg-deb -c "$deb" >"$tmp/contents"
    for f in ./usr/bin/walletward ./usr/share/man/man1/walletward.1 ./usr/share/doc/walletward/copyright \
             ./usr/share/doc/walletward/sealed-file.md; do
        check "the package holds $f" grep -q " $f\$" "$tmp/contents"
    done
fi
[ $fail -eq 0 ] || { cat "$tmp/install.log" "$tmp/cpack.log"; }
exit $fail
