#!/bin/sh
# Builds everything with the address and undefined-behaviour sanitizers and
# runs every test; builds everything once more with clang, optimised, with
# warnings as errors, since each compiler finds what the other misses, and
# with the fuzz targets; replays each fuzz target's stored corpus and fuzzes
# it for 30 s. All but the first build run beside the tests: most tests wait
# on a terminal, a timer or another process most of the time. Prints when
# each step is done.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh test
start=$(date +%s)
took() { echo "test.sh: $1 done at $(($(date +%s) - start)) s"; }

# Line tables only (-g1): a sanitizer's report still names each frame's file
# and line, and the compiler writes a sixth less. Each room compiled as one
# file (a unity build: its headers read once, a third less compiling); the
# clang build below compiles every file alone, so a missing include still
# shows.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWALLETWARD_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build-test
took "sanitizer build"

# One clang tree beside the tests, optimised, with warnings as errors, for
# everything: the program, the typesetter and the fuzz targets (every room
# instrumented for fuzzing, so one build serves both). It is configured as
# run.sh configures its build (Release, no tests), so the run-script test
# starts the program from there instead of building it all again: that test
# waits for it, after the others. Line tables (-g1) give a finding's file and
# line. The fuzz targets come first, so that their 30 s of fuzzing (on the
# CPU time the rest leaves: SCHED_IDLE) overlap the tests; the stored corpus
# holds what long runs reached.
beside_log=build-test/test-sh-beside.log
(
  set -e
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DWALLETWARD_TESTS=OFF \
    -DWALLETWARD_WERROR=ON -DWALLETWARD_FUZZ=ON "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build build-clang --target fuzz_card_reader fuzz_card_check fuzz_key_decoder fuzz_line_editor \
    fuzz_sealed_reader
  ./scripts/fuzz.sh --tree build-clang --replay
  took "fuzz build and corpus replay"
  chrt --idle 0 ./scripts/fuzz.sh --tree build-clang 30 >build-clang/test-sh-fuzz.log 2>&1 &
  fuzzing=$!
  cmake --build build-clang
  took "clang build"
  status=0
  wait $fuzzing || status=1
  cat build-clang/test-sh-fuzz.log
  took "fuzzing"
  exit $status
) >"$beside_log" 2>&1 &
beside=$!
status=0
run_script='^Install\.RunScriptStartsWhereItIsCalled$'
# Twice as many tests at once as there are cores, for the same reason.
# What ctest shows goes to a file as well, and so does its log of every
# test's output, for the summary of what was skipped at the end.
rm -f build-test/test-sh-*.out build-test/test-sh-*.failed
{ ctest --test-dir build-test --output-on-failure -j "$(($(nproc) * 2))" -E "$run_script" ||
    : >build-test/test-sh-tests.failed; } 2>&1 | tee build-test/test-sh-tests.out
cp build-test/Testing/Temporary/LastTest.log build-test/test-sh-tests-log.out
[ -e build-test/test-sh-tests.failed ] && status=1
took "tests"
wait $beside || status=1
cat "$beside_log"
{ WALLETWARD_BUILD_DIR=$PWD/build-clang ctest --test-dir build-test --output-on-failure -R "$run_script" ||
    : >build-test/test-sh-run-script.failed; } 2>&1 | tee build-test/test-sh-run-script.out
cp build-test/Testing/Temporary/LastTest.log build-test/test-sh-run-script-log.out
[ -e build-test/test-sh-run-script.failed ] && status=1
took "run-script test"

# Each test that did not run, with the reason it gave: what GTEST_SKIP said
# (the lines after "Skipped"), a script's first "skipped: " line, or else
# the last line it wrote. ctest shows the reason only with -V.
awk '
    FILENAME !~ /-log\.out$/ {
        if ($0 ~ /^[ \t]*[0-9]+ - .* \(Skipped\)$/) {
            name = $0
            sub(/^[ \t]*[0-9]+ - /, "", name)
            sub(/ \(Skipped\)$/, "", name)
            order[++n] = name
        }
        next
    }
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); grab = 0; out = 0; next }
    /^Output:$/ { out = 1; next }
    /^<end of output>$/ { out = 0; grab = 0; next }
    grab && /^\[  SKIPPED \]/ { grab = 0; next }
    grab { why[name] = why[name] (why[name] == "" ? "" : " ") $0; next }
    out && /: Skipped$/ { grab = 1; next }
    out && /(^|: )skipped: / && why[name] == "" { r = $0; sub(/skipped: /, "", r); why[name] = r; next }
    out && NF > 0 && !/^-+$/ && !/^\[/ { last[name] = $0 }
    END {
        if (n > 0) print "test.sh: " n " tests skipped:"
        for (i = 1; i <= n; i++) {
            t = order[i]
            r = why[t] != "" ? why[t] : last[t] != "" ? last[t] : "(no reason given)"
            sub(/  # GetParam\(\).*/, "", t)  # the parameter as bytes says nothing
            printf "  %s: %s\n", t, r
        }
    }
' build-test/test-sh-tests.out build-test/test-sh-run-script.out \
  build-test/test-sh-tests-log.out build-test/test-sh-run-script-log.out
exit $status
