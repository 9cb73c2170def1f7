#!/bin/sh
# The README's run command starts the program in the directory it is called
# from: an empty data path keeps a card typed there, and nothing of the run
# lands in the checkout. With WALLETWARD_BUILD_DIR set (scripts/test.sh sets
# it to its optimised build), run.sh builds there, mostly nothing.
#
#   run_script_test.sh CHECKOUT
set -u
checkout=$1
skip=77
command -v tmux >/dev/null 2>&1 || { echo "skipped: tmux is not installed"; exit $skip; }
git -C "$checkout" rev-parse >/dev/null 2>&1 || { echo "skipped: $checkout is not a git checkout"; exit $skip; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ww-run.XXXXXX")
# The server's socket in the folder removed at the end: tmux 3.3a leaves
# the file behind after kill-server.
sock=$tmp/tmux.sock
mkdir "$tmp/cards"
cleanup() { tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
before=$(git -C "$checkout" status --porcelain --untracked-files=all)

screen() { tmux -S "$sock" capture-pane -p -t w 2>/dev/null; }
wait_for() {  # text, seconds
    n=0
    until screen | grep -qF -- "$1"; do
        n=$((n + 1))
        if [ $n -gt $(($2 * 10)) ]; then
            echo "FAILED: never shown: $1"
            screen
            cat "$tmp/out" 2>/dev/null | tail -20
            exit 1
        fi
        sleep 0.1
    done
}
keys() { tmux -S "$sock" send-keys -t w "$@"; }

printf 'set -g status off\n' >"$tmp/tmux.conf"
tmux -S "$sock" -f "$tmp/tmux.conf" new-session -d -s w -x 80 -y 25 \
    "cd '$tmp/cards' && LC_ALL=C.UTF-8 '$checkout/scripts/run.sh' 2>'$tmp/out'; echo \$? >'$tmp/rc'; sleep 600"
# The first run builds the program.
wait_for "Press SpaceBar to continue" 900
keys " "
wait_for "Enter Drive and Path for Data File:" 60
keys Enter
wait_for "Enter selection number:" 60
keys 2
wait_for "Name of credit card:?" 60
keys -l "Gold"
keys Enter
for prompt in "Account number :?" "Expiration date" "street address" "City State"; do
    wait_for "$prompt" 60
    keys -l "x"
    keys Enter
done
wait_for "Is data correct (Y/N)" 60
keys y
wait_for "Entry # : 2" 60
keys -l "END"
keys Enter
wait_for "Insert DATA disk and press enter" 60
keys Enter
wait_for "Enter selection number:" 60
keys 6
n=0
until [ -s "$tmp/rc" ] || [ $n -gt 300 ]; do n=$((n + 1)); sleep 0.1; done

fail=0
[ "$(cat "$tmp/rc" 2>/dev/null)" = 0 ] || { echo "FAILED: run.sh ended with $(cat "$tmp/rc" 2>/dev/null)"; fail=1; }
if [ "$(cat "$tmp/cards/VAULTREC.DAT" 2>/dev/null)" = "$(printf '"Gold","x","x","x","x"\r')" ]; then
    echo "ok: the card is in the directory run.sh was called from"
else
    echo "FAILED: no card in $tmp/cards/VAULTREC.DAT"
    fail=1
fi
after=$(git -C "$checkout" status --porcelain --untracked-files=all)
if [ "$before" = "$after" ]; then
    echo "ok: git status of the checkout is as it was"
else
    echo "FAILED: the run changed the checkout:"
    echo "$after"
    fail=1
fi
exit $fail
