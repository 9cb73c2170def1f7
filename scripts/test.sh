#!/bin/sh
# Builds everything with the address and undefined-behaviour sanitizers and
# runs every test; builds the program once more with clang, optimised, with
# warnings as errors, since each compiler finds what the other misses.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWALLETWARD_SANITIZE=ON
cmake --build build-test
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF \
  -DWALLETWARD_WERROR=ON >/dev/null
cmake --build build-clang
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
# Each fuzz target for 30 s (scripts/fuzz.sh runs them longer on request).
./scripts/fuzz.sh 30
