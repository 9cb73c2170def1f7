#!/bin/sh
# Builds everything with the address and undefined-behaviour sanitizers and
# runs every test; builds the program once more with clang, optimised, with
# warnings as errors, since each compiler finds what the other misses; replays
# each fuzz target's stored corpus and fuzzes it for 30 s beside the tests.
# Prints when each step is done.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh test
start=$(date +%s)
took() { echo "test.sh: $1 done at $(($(date +%s) - start)) s"; }

# Line tables only (-g1): a sanitizer's report still names each frame's file
# and line, and the compiler writes a sixth less.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWALLETWARD_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build-test
took "sanitizer build"
# Configured as run.sh configures its build, so the run-script test starts
# the program from here instead of building it all again.
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF \
  -DWALLETWARD_WERROR=ON >/dev/null
cmake --build build-clang
took "clang build"
# Every fuzz target over its stored corpus, which holds what long runs
# reached; then 30 s more of each, looking further, beside the tests on the
# CPU time they leave (SCHED_IDLE): most tests wait on a terminal, a timer or
# another process most of the time.
./scripts/fuzz.sh --replay
took "fuzz build and corpus replay"
chrt --idle 0 ./scripts/fuzz.sh 30 >build-fuzz/test-sh.log 2>&1 &
fuzzing=$!
status=0
# Twice as many tests at once as there are cores, for the same reason.
WALLETWARD_BUILD_DIR=$PWD/build-clang ctest --test-dir build-test --output-on-failure -j "$(($(nproc) * 2))" ||
  status=1
took "tests"
wait $fuzzing || status=1
cat build-fuzz/test-sh.log
took "fuzzing beside the tests"
exit $status
