#!/bin/sh
# Builds everything with the address and undefined-behaviour sanitizers and
# runs every test.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWALLETWARD_SANITIZE=ON
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
# Each fuzz target for 30 s (scripts/fuzz.sh runs them longer on request).
./scripts/fuzz.sh 30
