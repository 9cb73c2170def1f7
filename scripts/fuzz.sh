#!/bin/sh
# Runs every fuzz target (libFuzzer, address and undefined sanitizers) for the
# given number of seconds each, all at once: ./scripts/fuzz.sh [seconds]
# New inputs go to build-fuzz/corpus/, findings to build-fuzz/findings/.
#
# ./scripts/fuzz.sh --replay runs each target once over every input of its
# stored corpus (tests/fuzz/corpus/, merged from long runs) and stops: what
# the long runs reached, checked again in a second.
set -e
replay=
[ "${1:-}" = --replay ] && { replay=yes; shift; }
seconds=${1:-60}
cd "$(dirname "$0")/.."
./scripts/setup.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWALLETWARD_FUZZ=ON -DWALLETWARD_TESTS=OFF >/dev/null
targets="card_reader card_check key_decoder line_editor sealed_reader"
bins=""
for t in $targets; do bins="$bins fuzz_$t"; done
cmake --build build-fuzz --target $bins
mkdir -p build-fuzz/findings
if [ -n "$replay" ]; then
  status=0
  for t in $targets; do
    if ./build-fuzz/tests/fuzz/fuzz_$t -runs=0 -timeout=10 -artifact_prefix="build-fuzz/findings/$t-" \
      "tests/fuzz/corpus/$t" >"build-fuzz/$t-replay.log" 2>&1; then result=ok; else result=FINDING; status=1; fi
    inputs=$(ls "tests/fuzz/corpus/$t" | wc -l)
    reached=$(sed -n 's/.*INITED \(cov: [0-9]* ft: [0-9]*\).*/\1/p' "build-fuzz/$t-replay.log")
    echo "fuzz_$t: $result, $inputs stored inputs replayed, ${reached:-?}"
    [ "$result" = ok ] || tail -40 "build-fuzz/$t-replay.log"
  done
  exit $status
fi
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t"
  ./build-fuzz/tests/fuzz/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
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
