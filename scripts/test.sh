#!/bin/sh
# Builds everything with the address and undefined-behaviour sanitizers and
# runs every test; builds the program once more with clang, optimised, with
# warnings as errors, since each compiler finds what the other misses; fuzzes
# each fuzz target for 30 s beside the tests. Prints how long each step took.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh test
start=$(date +%s)
took() { echo "test.sh: $1 done at $(($(date +%s) - start)) s"; }

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWALLETWARD_SANITIZE=ON >/dev/null
cmake --build build-test
took "sanitizer build"
# Configured as run.sh configures its build, so the run-script test starts
# the program from here instead of building it all again.
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF \
  -DWALLETWARD_WERROR=ON >/dev/null
cmake --build build-clang
took "clang build"
./scripts/fuzz.sh --build-only >/dev/null
took "fuzz build"

# The fuzz targets run on the CPU time the tests leave: most of the tests
# wait on a terminal, a timer or another process most of the time.
./scripts/fuzz.sh --idle 30 >build-fuzz/test-sh.log 2>&1 &
fuzzing=$!
status=0
# Twice as many tests at once as there are cores, for the same reason.
WALLETWARD_BUILD_DIR=$PWD/build-clang ctest --test-dir build-test --output-on-failure -j "$(($(nproc) * 2))" ||
  status=1
took "tests"
wait $fuzzing || status=1
cat build-fuzz/test-sh.log
took "fuzzing"
exit $status
