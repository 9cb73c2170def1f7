#!/bin/sh
# Types random keys, escape sequences, invalid UTF-8 and 10 KB pastes at the
# sanitizer build in tmux for the given seconds (60 unless told):
#   ./scripts/monkey.sh [seconds] [--jobs N] [--seed N]
set -e
seconds=${1:-60}
[ $# -gt 0 ] && shift
cd "$(dirname "$0")/.."
./scripts/setup.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWALLETWARD_SANITIZE=ON >/dev/null
cmake --build build-test --target walletward keyboard_monkey
exec ./build-test/tests/keyboard_monkey --seconds "$seconds" "$@"
