#!/bin/sh
# Kills the program at every write-side system call of every writing command
# (the whole run; CI runs one command) and checks the durable order of each.
# Arguments go to the tool: --scenario NAME, --syscall NAME, --jobs N.
# Needs strace and tmux, and ptrace rights over one's own processes.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh test
cmake -S . -B build-proof -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-proof --target walletward crash_points
exec ./build-proof/tests/crash_points "$@"
