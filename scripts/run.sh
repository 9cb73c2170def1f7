#!/bin/sh
# Builds WALLETWARD and starts it in this terminal.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF >/dev/null
cmake --build build --target walletward >&2
exec ./build/walletward "$@"
