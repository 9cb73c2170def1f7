#!/bin/sh
# The program in a real terminal (a detached tmux session on a server of its
# own): how long from start until the title is complete, and how much CPU it
# uses while it waits at the main menu for 5 seconds. Then terminal_bench, the
# bytes sent for long runs of output.
#
#   bench/terminal_bench.sh [build-dir]      (default build-bench, made if missing)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
# The program starts in a folder of its own, where a relative path means nothing.
case $build in /*) ;; *) build=$PWD/$build ;; esac
if [ ! -x "$build/walletward" ] || [ ! -x "$build/bench/terminal_bench" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_BENCH=ON \
        -DWALLETWARD_TESTS=OFF -DWALLETWARD_SANITIZE=OFF >/dev/null
    cmake --build "$build" --target walletward terminal_bench >/dev/null
fi
bin=$build/walletward

work=$(mktemp -d)
sock=$work/tmux.sock  # removed with the folder: tmux 3.3a leaves it after kill-server
cleanup() { tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
printf 'set -g status off\nset -g default-terminal screen\n' > "$work/tmux.conf"

now_ns() { date +%s%N; }
row() { tmux -S "$sock" capture-pane -p -t w | sed -n "${1}p"; }
wait_for() {  # row text timeout-seconds
    end=$(( $(now_ns) + $3 * 1000000000 ))
    until row "$1" | grep -qF "$2"; do
        [ "$(now_ns)" -lt "$end" ] || { echo "timed out waiting for: $2" >&2; exit 1; }
        sleep 0.005
    done
}
# CPU time of a process in nanoseconds (schedstat counts every nanosecond on
# the CPU; utime+stime only whole clock ticks).
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }

start=$(now_ns)
tmux -S "$sock" -f "$work/tmux.conf" new-session -d -s w -x 80 -y 25 -c "$work" \
    "LC_ALL=C.UTF-8 WALLETWARD_PRINTER=$work/printer.out exec '$bin'"
wait_for 22 "Press SpaceBar to continue" 30
title=$(( ($(now_ns) - start) / 1000000 ))
echo "start to completed title: $title ms"

tmux -S "$sock" send-keys -t w ' '
wait_for 12 "Enter Drive and Path" 10
tmux -S "$sock" send-keys -t w -l "$work/"
tmux -S "$sock" send-keys -t w Enter
wait_for 20 "Enter selection number:" 10
pid=$(tmux -S "$sock" display -p -t w '#{pane_pid}')
sleep 1
before=$(cpu_ns "$pid")
echo "CPU used so far (start, title, data path): $(( before / 1000 )) us"
ticks_before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
sleep 5
after=$(cpu_ns "$pid")
ticks_after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
echo "CPU while idle at the main menu for 5 s: $(( (after - before) / 1000 )) us" \
     "($(( ticks_after - ticks_before )) clock ticks of utime+stime)"
tmux -S "$sock" send-keys -t w 6
sleep 0.3

"$build/bench/terminal_bench"
