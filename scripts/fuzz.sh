#!/bin/sh
# Runs every fuzz target (libFuzzer, address and undefined sanitizers) for the
# given number of seconds each, all at once:
#
#   ./scripts/fuzz.sh [--build-only | --idle] [seconds]
#
# --build-only builds the targets and stops; --idle runs them at idle
# priority (SCHED_IDLE), on the CPU time nothing else wants, as test.sh does
# beside the other tests. New inputs go to build-fuzz/corpus/, findings to
# build-fuzz/findings/.
set -e
mode=
case ${1:-} in --build-only|--idle) mode=$1; shift ;; esac
seconds=${1:-60}
cd "$(dirname "$0")/.."
./scripts/setup.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWALLETWARD_FUZZ=ON -DWALLETWARD_TESTS=OFF >/dev/null
targets="card_reader card_check key_decoder line_editor sealed_reader"
bins=""
for t in $targets; do bins="$bins fuzz_$t"; done
cmake --build build-fuzz --target $bins
[ "$mode" = --build-only ] && exit 0
idle=
[ "$mode" = --idle ] && idle="chrt --idle 0"
mkdir -p build-fuzz/findings
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t"
  $idle ./build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="build-fuzz/findings/$t-" "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" \
    >"build-fuzz/$t.log" 2>&1 &
  eval "pid_$t=$!"
done
status=0
for t in $targets; do
  if eval "wait \$pid_$t"; then result=ok; else result=FINDING; status=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$t.log")
  echo "fuzz_$t: $result, ${execs:-?} executions in ${seconds} s"
  [ "$result" = ok ] || tail -40 "build-fuzz/$t.log"
done
exit $status
