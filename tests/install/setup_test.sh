#!/bin/sh
# setup.sh by purpose, for a user without root on a machine that lacks the
# test tools: the run purpose asks for nothing (so run.sh starts), the test
# purpose names what is missing and the way without root, and neither tries
# apt-get. dpkg, id and apt-get are stand-ins on PATH.
#
#   setup_test.sh CHECKOUT
set -u
checkout=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ww-setup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# Every package is there but the test tools gtest and tmux.
cat >"$tmp/bin/dpkg" <<'STUB'
#!/bin/sh
case "$2" in libgtest-dev|tmux) exit 1 ;; *) exit 0 ;; esac
STUB
printf '#!/bin/sh\necho 1000\n' >"$tmp/bin/id"
printf '#!/bin/sh\necho apt-get ran >>"%s/apt"\nexit 1\n' "$tmp" >"$tmp/bin/apt-get"
chmod +x "$tmp/bin/"*
# No sudo: only the stand-ins and the shell's own tools.
for tool in sh cat; do ln -s "$(command -v $tool)" "$tmp/bin/$tool"; done

fail=0
PATH=$tmp/bin "$checkout/scripts/setup.sh" run >"$tmp/run.out" 2>&1
rc=$?
if [ $rc -eq 0 ] && [ ! -s "$tmp/run.out" ]; then echo "ok: run asks for nothing"; else
    echo "FAILED: setup.sh run: status $rc"; cat "$tmp/run.out"; fail=1; fi
PATH=$tmp/bin "$checkout/scripts/setup.sh" test >"$tmp/test.out" 2>&1
rc=$?
if [ $rc -eq 1 ] && grep -q "missing: libgtest-dev tmux" "$tmp/test.out" && grep -q "Without root" "$tmp/test.out"; then
    echo "ok: test names what is missing and the way without root"
else
    echo "FAILED: setup.sh test: status $rc"; cat "$tmp/test.out"; fail=1
fi
if [ -e "$tmp/apt" ]; then echo "FAILED: apt-get was run without root"; fail=1; fi

# The README's "Without root" quotes each list whole: its first indented
# block is the run list, its second the test list.
listed() { sed -e 's/#.*//' "$checkout/scripts/packages/$1.txt" | tr -s ' \n' '\n\n' | sed '/^$/d' | sort; }
quoted() {
    sed -n '/^### Without root/,/^##[^#]/p' "$checkout/README.md" |
        awk -v want="$1" '/^    / { if (!inblock) { n++; inblock = 1 } if (n == want) print; next } { inblock = 0 }' |
        tr -s ' ' '\n' | sed '/^$/d' | sort
}
for purpose in run test; do
    n=1
    [ $purpose = test ] && n=2
    if [ "$(listed $purpose)" = "$(quoted $n)" ]; then
        echo "ok: the README quotes the $purpose packages whole"
    else
        echo "FAILED: the README's list of $purpose packages is not scripts/packages/$purpose.txt:"
        listed $purpose >"$tmp/listed"
        quoted $n >"$tmp/quoted"
        diff "$tmp/listed" "$tmp/quoted"
        fail=1
    fi
done
exit $fail
