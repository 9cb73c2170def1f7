#!/bin/sh
# Runs every fuzz target (libFuzzer, address and undefined sanitizers) for the
# given number of seconds each, all at once: ./scripts/fuzz.sh [seconds]
# New inputs go to build-fuzz/corpus/, findings to build-fuzz/findings/.
#
# ./scripts/fuzz.sh --replay runs each target once over every input of its
# stored corpus (tests/fuzz/corpus/, merged from long runs) and stops: what
# the long runs reached, checked again in a second.
#
# ./scripts/fuzz.sh --tree DIR ... takes the targets of DIR, a tree built
# already with WALLETWARD_FUZZ=ON (test.sh's clang build), instead of
# building build-fuzz; its corpus, findings and logs go to DIR as well.
set -e
tree=
[ "${1:-}" = --tree ] && { tree=$2; shift 2; }
replay=
[ "${1:-}" = --replay ] && { replay=yes; shift; }
seconds=${1:-60}
cd "$(dirname "$0")/.."
targets="card_reader card_check key_decoder line_editor sealed_reader"
if [ -z "$tree" ]; then
  tree=build-fuzz
  ./scripts/setup.sh test
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWALLETWARD_FUZZ=ON -DWALLETWARD_TESTS=OFF >/dev/null
  bins=""
  for t in $targets; do bins="$bins fuzz_$t"; done
  cmake --build build-fuzz --target $bins
fi
mkdir -p "$tree/findings"
if [ -n "$replay" ]; then
  status=0
  for t in $targets; do
    if "$tree"/tests/fuzz/fuzz_$t -runs=0 -timeout=10 -artifact_prefix="$tree/findings/$t-" \
      "tests/fuzz/corpus/$t" >"$tree/$t-replay.log" 2>&1; then result=ok; else result=FINDING; status=1; fi
    inputs=$(ls "tests/fuzz/corpus/$t" | wc -l)
    reached=$(sed -n 's/.*INITED \(cov: [0-9]* ft: [0-9]*\).*/\1/p' "$tree/$t-replay.log")
    echo "fuzz_$t: $result, $inputs stored inputs replayed, ${reached:-?}"
    [ "$result" = ok ] || tail -40 "$tree/$t-replay.log"
  done
  exit $status
fi
for t in $targets; do
  mkdir -p "$tree/corpus/$t"
  "$tree"/tests/fuzz/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$tree/findings/$t-" "$tree/corpus/$t" "tests/fuzz/corpus/$t" \
    >"$tree/$t.log" 2>&1 &
  eval "pid_$t=$!"
done
status=0
for t in $targets; do
  if eval "wait \$pid_$t"; then result=ok; else result=FINDING; status=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/$t.log")
  echo "fuzz_$t: $result, ${execs:-?} executions in ${seconds} s"
  [ "$result" = ok ] || tail -40 "$tree/$t.log"
done
exit $status
