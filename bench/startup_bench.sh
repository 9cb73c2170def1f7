#!/bin/sh
# The program from its start to the main menu, side by side with the
# yardstick `dialog --msgbox` shown in the same kind of terminal: each in a
# detached tmux session of its own, 80 x 25, TERM=xterm-256color. Once the
# menu (dialog: its box) is on the screen and has been still for 300 ms, the
# process's peak memory (VmHWM) and the CPU it has used (schedstat:
# nanoseconds on the CPU, user and system) are read from /proc. The pairs
# run in turn, program and yardstick, so a drift of the machine touches both.
# Also the shared libraries each loads (ldd), and beside them the title's
# timing alone: bench/plain_reveal.c, 67 writes each followed by a 15 ms
# pause, read the same way once it is over.
#
#   bench/startup_bench.sh [build-dir [pairs]]   (default build-bench, 7 pairs)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
pairs=${2:-7}
case $build in /*) ;; *) build=$PWD/$build ;; esac
if [ ! -x "$build/walletward" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_BENCH=ON \
        -DWALLETWARD_TESTS=OFF -DWALLETWARD_SANITIZE=OFF >/dev/null
    cmake --build "$build" --target walletward walletward-typeset >/dev/null
fi
[ -x "$build/bench/plain_reveal" ] || cmake --build "$build" --target plain_reveal >/dev/null
command -v dialog >/dev/null || { echo "dialog is not installed (Debian package dialog)" >&2; exit 1; }
bin=$build/walletward

work=$(mktemp -d)
sock=$work/tmux.sock
cleanup() { tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
printf 'set -g status off\nset -g default-terminal xterm-256color\n' > "$work/tmux.conf"

screen_has() { tmux -S "$sock" capture-pane -p -t w 2>/dev/null | grep -qF "$1"; }
wait_for() {  # text
    n=0
    until screen_has "$1"; do
        n=$((n + 1))
        [ $n -lt 2000 ] || { echo "timed out waiting for: $1" >&2; exit 1; }
        sleep 0.005
    done
}
# Peak memory in kB and CPU in microseconds of the pane's process.
measure() {
    sleep 0.3
    pid=$(tmux -S "$sock" display -p -t w '#{pane_pid}')
    echo "$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status") $(( $(cut -d' ' -f1 "/proc/$pid/schedstat") / 1000 ))"
}
start() { tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s w -x 80 -y 25 -c "$work" "$1"; }
stop() { tmux -S "$sock" kill-server 2>/dev/null || true; sleep 0.1; }

program() {
    start "LC_ALL=C.UTF-8 WALLETWARD_PRINTER=$work/printer.out exec '$bin'"
    wait_for "Press SpaceBar to continue"
    tmux -S "$sock" send-keys -t w ' '
    wait_for "Enter Drive and Path"
    tmux -S "$sock" send-keys -t w -l "$work/"
    tmux -S "$sock" send-keys -t w Enter
    wait_for "Enter selection number:"
    measure
    stop
}
yardstick() {
    start "LC_ALL=C.UTF-8 exec dialog --msgbox 'The main menu' 6 30"
    wait_for "The main menu"
    measure
    stop
}
reveal() {
    start "exec '$build/bench/plain_reveal'"
    wait_for "The reveal is over"
    measure
    stop
}

: >"$work/a"
: >"$work/b"
: >"$work/c"
i=0
while [ $i -lt "$pairs" ]; do
    program >>"$work/a"
    yardstick >>"$work/b"
    reveal >>"$work/c"
    i=$((i + 1))
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
for what in "peak memory, kB:1" "CPU to the screen, us:2"; do
    name=${what%:*}
    col=${what##*:}
    a=$(cut -d' ' -f"$col" "$work/a" | median)
    b=$(cut -d' ' -f"$col" "$work/b" | median)
    c=$(cut -d' ' -f"$col" "$work/c" | median)
    printf '%-24s walletward %8s (%s)   dialog %8s (%s)   ratio %s   the reveal alone %8s (%s)\n' "$name" "$a" \
        "$(cut -d' ' -f"$col" "$work/a" | range)" "$b" "$(cut -d' ' -f"$col" "$work/b" | range)" \
        "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" "$c" "$(cut -d' ' -f"$col" "$work/c" | range)"
done
echo "shared libraries (ldd): walletward $(ldd "$bin" | wc -l), dialog $(ldd "$(command -v dialog)" | wc -l)"
