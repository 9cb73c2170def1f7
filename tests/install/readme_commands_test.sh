#!/bin/sh
# The README's commands as a newcomer types them, read from the README
# itself, in a home of their own: the clone, run.sh, the help and the man
# page of the build, `cmake --install` right after run.sh, the Installing
# block, the package by the file name the README gives and the maintainer it
# says to set, and the enscript recipe (its document readable by its owner
# alone). Then the installed program under a memory limit with a card field
# larger than the limit: the run ends with its Out of memory report.
# `sudo` is a stand-in that has apt-get only simulate the install, so the
# machine's packages stay as they are.
#
#   readme_commands_test.sh CHECKOUT
set -u
checkout=$1
readme=$checkout/README.md
skip=77
for tool in git cmake cpack man apt-get dpkg-deb tmux; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit $skip; }
done
git -C "$checkout" rev-parse >/dev/null 2>&1 || { echo "skipped: $checkout is not a git checkout"; exit $skip; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ww-readme.XXXXXX")
sock=$tmp/tmux.sock
cleanup() { tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
home=$tmp/home
mkdir -p "$home" "$tmp/bin"
cat >"$tmp/bin/sudo" <<'STUB'
#!/bin/sh
[ "$1" = apt-get ] || { echo "sudo stand-in: only apt-get" >&2; exit 1; }
shift
exec apt-get -s "$@"
STUB
chmod +x "$tmp/bin/sudo"
fail=0
check() {  # what, then the command that must succeed
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
# The indented block that follows the first line holding TEXT.
block() { awk -v t="$1" 'index($0, t) { on = 1; next } on && /^    / { print substr($0, 5); got = 1; next } got { exit }' "$readme"; }
# A block run as typed, in the newcomer's home, from folder DIR.
typed() {  # dir, commands, log
    (cd "$1" && HOME=$home PATH=$tmp/bin:$PATH sh -e -x -c "$2") >"$3" 2>&1
}

# The clone (of this checkout, with its changes not yet committed), a folder
# for the cards, run.sh: the program is asked only its version, as the test
# has no terminal to give it (the run-script test starts it in one).
get=$(block "the program from there")
check "the README says how to get and start it" sh -c 'echo "$1" | grep -q "^git clone REPOSITORY-URL " &&
    echo "$1" | grep -q "scripts/run.sh$"' sh "$get"
check "the README says what REPOSITORY-URL stands for" grep -q "In place of \`REPOSITORY-URL\` put" "$readme"
typed "$home" "$(echo "$get" | grep "^git clone " | sed "s|REPOSITORY-URL|'$checkout'|")" "$tmp/clone.log"
check "the clone as written" test $? -eq 0
src=$home/src/walletward
git -C "$checkout" diff HEAD --binary | git -C "$src" apply --allow-empty 2>>"$tmp/clone.log"
typed "$home" "$(echo "$get" | grep -v "^git clone " | sed 's|scripts/run.sh$|scripts/run.sh --version|')" "$tmp/get.log"
check "a folder for the cards and run.sh as written" grep -q "^walletward 3.0$" "$tmp/get.log"
[ $fail -eq 0 ] || { cat "$tmp/clone.log" "$tmp/get.log"; exit 1; }

help=$(block "installed, its help and its man page are")
typed "$home" "$(echo "$help" | sed 's|^man |MANPAGER=cat MANWIDTH=80 man |')" "$tmp/help.log"
check "the build's help and its man page as written" sh -c 'grep -q "^Usage: walletward" "$1" && grep -q "^NAME" "$1"' \
    sh "$tmp/help.log"

# Right after run.sh, with nothing built by hand.
typed "$src" "cmake --install build --prefix ~/.local" "$tmp/install-after-run.log"
check "cmake --install right after run.sh" test $? -eq 0
[ -s "$tmp/install-after-run.log" ] && [ $fail -ne 0 ] && cat "$tmp/install-after-run.log"
rm -rf "$home/.local"

installing=$(block "Into your home, without root:")
typed "$home" "$installing" "$tmp/installing.log"
check "the Installing block as written" test $? -eq 0
check "it puts the program in ~/.local/bin" test -x "$home/.local/bin/walletward"
check "man finds the installed page from ~/.local/bin on the PATH" \
    sh -c 'HOME=$1 PATH=$1/.local/bin:/usr/bin:/bin man -w walletward | grep -qF "$1/.local/share/man/man1/walletward.1.gz"' \
    sh "$home"

package=$(block "make a Debian package of the same and install it:")
typed "$src" "$package" "$tmp/package.log"
check "the package command as written (apt-get simulating)" grep -q "^Inst walletward " "$tmp/package.log"
[ $fail -eq 0 ] || cat "$tmp/package.log"
maintainer=$(block "put your own name and e-mail address in")
typed "$src" "$maintainer && cd build && cpack -G DEB" "$tmp/maintainer.log"
check "the package names the maintainer the README says to set" \
    sh -c '[ "$(dpkg-deb -f "$1"/walletward_3.0-1_*.deb Maintainer)" = "Your Name <you@example.com>" ]' sh "$src/build"

# The recipe without a print server, run as the program runs a print
# command: by /bin/sh -c, the job on its standard input.
recipe=$(grep -o "WALLETWARD_PRINTER='|[^']*enscript[^']*'" "$readme" | sed "s/^WALLETWARD_PRINTER='|//; s/'\$//")
check "the README has the enscript recipe" test -n "$recipe"
printf 'Card listing\r\nVisa  4000 1234\r\n\f' | (cd "$home" && HOME=$home WALLETWARD_JOB="card listing" sh -c "$recipe") \
    >"$tmp/recipe.log" 2>&1
pdf=$(ls "$home"/walletward-*.pdf 2>/dev/null | head -n 1)
check "the recipe writes a PDF in the home" test -n "$pdf"
if [ -n "$pdf" ]; then
    check "its PDF is readable by its owner alone" test "$(stat -c %a "$pdf")" = 600
    check "its PDF holds the job" sh -c 'pdftotext "$1" - | grep -q "^Visa 4000 1234$"' sh "$pdf"
fi

# The installed program, not the sanitizer build's (whose shadow memory no
# memory limit allows): a field of 50 MB under a limit of 40 MB.
mkdir "$tmp/oom"
head -c 50000000 /dev/zero | tr '\0' 1 | { printf '"Visa","'; cat; printf '","1/99","Box 1","Town"\r\n'; } \
    >"$tmp/oom/VAULTREC.DAT"
printf 'set -g status off\n' >"$tmp/tmux.conf"
tmux -S "$sock" -f "$tmp/tmux.conf" new-session -d -s w -x 80 -y 25 \
    "cd '$tmp/oom' && ulimit -v 40000 && TERM=xterm '$home/.local/bin/walletward' 2>'$tmp/oom/err'; echo \$? >'$tmp/oom/rc'; sleep 600"
screen() { tmux -S "$sock" capture-pane -p -t w 2>/dev/null; }
wait_for() {
    n=0
    until screen | grep -qF -- "$1"; do
        n=$((n + 1))
        [ $n -gt 300 ] && return 1
        sleep 0.1
    done
}
keys() { tmux -S "$sock" send-keys -t w "$@"; }
oom=0
wait_for "Press SpaceBar to continue" && keys " " && wait_for "Enter Drive and Path for Data File:" && keys Enter &&
    wait_for "Enter selection number:" && keys 1 && wait_for "[S]creen or [P]rinter" && keys S Enter &&
    wait_for "Out of memory in the card listing" && sleep 1 && keys x && oom=1
n=0
until [ -s "$tmp/oom/rc" ] || [ $n -gt 100 ]; do n=$((n + 1)); sleep 0.1; done
check "a field larger than the memory limit ends the run with the Out of memory report" test $oom -eq 1
check "with exit status 1" test "$(cat "$tmp/oom/rc" 2>/dev/null)" = 1
[ $oom -eq 1 ] || screen
exit $fail
