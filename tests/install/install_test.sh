#!/bin/sh
# What a user gets from `cmake --install` and from the Debian package: the
# binary and its man page where Debian programs keep them, a man page that
# renders without a warning, a package whose dependencies are the libraries
# the binary links, and that lintian finds nothing wrong with (no error, no
# warning); an installed README whose links all lead to installed files.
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
typesetter=$tmp/prefix/libexec/walletward/walletward-typeset
check "libexec/walletward/walletward-typeset is an executable" test -x "$typesetter"
check "the installed typesetter turns a job into a PDF document" \
    sh -c 'printf "t\nCard listing\r\n\f\r\n" | "$1" --creator c | head -c 5 | grep -q "^%PDF-"' sh "$typesetter"
check "the program itself loads none of the PDF route's libraries" \
    sh -c '! ldd "$1" | grep -E "libcairo|libfontconfig|libpaper|libX11"' sh "$tmp/prefix/bin/walletward"
check "share/man/man1/walletward.1.gz is there" test -f "$tmp/prefix/share/man/man1/walletward.1.gz"
check "man reads the installed page" sh -c 'MANWIDTH=80 man -l "$1" | grep -q "^NAME"' sh "$tmp/prefix/share/man/man1/walletward.1.gz"
docdir=$tmp/prefix/share/doc/walletward
check "the installed README is there" test -f "$docdir/README.md"
# Every relative link of the installed README (markdown's ](target)).
for target in $(grep -o '](\([^)#]*\))' "$docdir/README.md" 2>/dev/null | sed 's/^](//; s/)$//' | grep -v '://'); do
    check "the installed README's link $target leads to an installed file" test -f "$docdir/$target"
done
check "the installed README names the documents beside it, not in the checkout's docs/" \
    sh -c '! grep -n "docs/" "$1" | grep -v "~/src/walletward/docs/"' sh "$docdir/README.md"
check "the installed README names no script of the checkout for running it" \
    sh -c '! grep -n "WALLETWARD_PRINTER=.*scripts/run.sh" "$1"' sh "$docdir/README.md"
check "the installed binary says its version" \
    sh -c '[ "$("$1" --version | head -n 1)" = "walletward 3.0" ]' sh "$tmp/prefix/bin/walletward"
# The tests' switch for quick sealing is in the program they build, not in
# what is installed: a user who sets it still gets the full key derivation.
check "the installed program does not know the tests' quick sealing" \
    sh -c '! grep -q WALLETWARD_TEST_QUICK_SEALING "$1"' sh "$tmp/prefix/bin/walletward"
if command -v python3 >/dev/null 2>&1; then
    mkdir "$tmp/sealed"
    check "the installed program seals with 3 passes of 256 MiB with WALLETWARD_TEST_QUICK_SEALING=1 set" \
        sh -c '[ "$(python3 "$1" "$2" "$3")" = "3 268435456" ]' sh "$source/tests/install/sealed_limits.py" \
        "$tmp/prefix/bin/walletward" "$tmp/sealed"
else
    echo "not checked: sealing by the installed program (python3 is not installed)"
fi

# The man page
page=$source/docs/walletward.1
groff -man -ww -z "$page" >"$tmp/groff.out" 2>&1
check "groff -man -ww -z finds nothing to warn about" test ! -s "$tmp/groff.out"
[ -s "$tmp/groff.out" ] && cat "$tmp/groff.out"
MANWIDTH=80 man -l "$page" >"$tmp/man.txt" 2>"$tmp/man.err"
check "man -l renders it without a complaint" test ! -s "$tmp/man.err"
# Read on one long line per paragraph, so no word is broken.
MANWIDTH=1000 man -l "$page" >"$tmp/man.txt" 2>/dev/null
# The sections, in the order man-pages(7) gives them.
check "the sections are NAME SYNOPSIS DESCRIPTION OPTIONS EXIT STATUS ENVIRONMENT FILES NOTES SEE ALSO" \
    sh -c '[ "$(grep "^[A-Z]" "$1" | grep -v "^WALLETWARD(1)" | tr "\n" ,)" = \
              "NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,ENVIRONMENT,FILES,NOTES,SEE ALSO," ]' sh "$tmp/man.txt"
# What the page tells of each file, in FILES: the paragraph after its name.
file_entry() { awk -v f="$1" '/^FILES$/ { on = 1; next } /^[A-Z]/ { on = 0 } on && $1 == f { p = 1; next } on && /^       [^ ]/ { p = 0 } p' "$tmp/man.txt"; }
check "the sealed file's mark is told with the card file" sh -c 'echo "$1" | grep -q WWSEAL' sh "$(file_entry VAULTREC.DAT)"
check "the scrambled copy is not said to be sealed" sh -c '! echo "$1" | grep -q -i seal' sh "$(file_entry VAULTREC.ENC)"
# Each menu item, each setting, each exit status, the warning on the scrambler.
for word in "1 - Display" "2 - Create/add" "3 - Report lost" "4 - Delete" "5 - Encode/Decode" "6 - Exit" \
    WALLETWARD_PRINTER WALLETWARD_PRINT_TIMEOUT WALLETWARD_LOCK_AFTER WALLETWARD_JOB ESCDELAY VAULTREC.DAT LPT1.PRN "not encryption"; do
    check "the page tells of $word" grep -q -- "$word" "$tmp/man.txt"
done
for status in 0 1 2 130; do
    check "exit status $status" sh -c "awk '/^EXIT STATUS\$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' '$tmp/man.txt' | grep -q '^       $status  '"
done

# The Debian package
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1
check "cpack -G DEB succeeds" test $? -eq 0
deb=$(ls "$tmp"/pkg/walletward_3.0-1_*.deb 2>/dev/null | head -n 1)
check "a walletward_3.0-1 package is made" test -n "$deb"
if [ -n "$deb" ]; then
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libc6 libtinfo6 libstdc++6 libcairo2 libsodium23; do
        check "it depends on $lib" sh -c "echo '$depends' | grep -q '$lib (>='"
    done
    # libpaper1 declares no version for its symbols.
    check "it depends on libpaper1" sh -c "echo '$depends' | grep -qE '(^|, )libpaper1(,|\$| )'"
    check "it recommends the PDF route's font" sh -c "dpkg-deb -f '$deb' Recommends | grep -q fonts-dejavu-core"
    dpkg-deb -c "$deb" >"$tmp/contents"
    for f in ./usr/bin/walletward ./usr/libexec/walletward/walletward-typeset ./usr/share/man/man1/walletward.1.gz ./usr/share/doc/walletward/copyright \
             ./usr/share/doc/walletward/changelog.Debian.gz ./usr/share/doc/walletward/sealed-file.md \
             ./usr/share/doc/walletward/loss-letter.png; do
        check "the package holds $f" grep -q " $f\$" "$tmp/contents"
    done
    if command -v lintian >/dev/null 2>&1; then
        # As root lintian says so on standard error; only its findings count.
        TMPDIR=$tmp lintian "$deb" >"$tmp/lintian.out" 2>/dev/null  # its ELF cache stays in TMPDIR
        cat "$tmp/lintian.out"
        check "lintian finds no error and no warning" sh -c '! grep -q "^[EW]:" "$1"' sh "$tmp/lintian.out"
    else
        echo "not checked: lintian is not installed (Debian package lintian)"
    fi
fi
[ $fail -eq 0 ] || { cat "$tmp/install.log" "$tmp/cpack.log"; }
exit $fail
