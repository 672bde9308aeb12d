#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, one
# process (so one core) per target, as many at once as there are processors
# or FUZZ_JOBS says, each from a copy of its committed seed corpus and with
# the -max_len that fuzz/CMakeLists.txt sets for it. Prints each target's
# executions, executions per second and coverage, and the load average
# around the run (other work on the machine slows every rate); fails on any
# finding and keeps the input that caused it in build/fuzz/findings/.
#   [FUZZ_JOBS=N] scripts/fuzz.sh [SECONDS]      (default 60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/bin
targets=$(sed -n '/^set(PORTLOG_FUZZ_TARGETS$/,/^)$/{/^  fuzz_/p}' fuzz/CMakeLists.txt)
count=$(echo $targets | wc -w)
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -le "$count" ] || jobs=$count
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The -max_len set for a target, or nothing (libFuzzer's default).
max_len() {
  sed -n "s/^set($1_MAX_LEN \([0-9]*\))$/\1/p" fuzz/CMakeLists.txt
}

run_target() {
  local t=$1 seconds=$2 bin=$3 work=$4 len
  len=$(max_len "$t")
  mkdir -p "$work/$t/corpus"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  local rc=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    ${len:+-max_len="$len"} -artifact_prefix="$work/$t/" "$work/$t/corpus" >"$work/$t/log" 2>&1 ||
    rc=$?
  echo "$rc" >"$work/$t/rc"
}
export -f max_len run_target

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "fuzzing $count targets for ${seconds}s each, $jobs at a time on $(nproc) processors; load average $(load)"
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$bin" "$work"
echo "load average after the run: $(load)"

failed=0
printf '%-18s %8s %12s %8s %8s %8s  %s\n' target max_len executions exec/s cov ft result
for t in $targets; do
  log=$work/$t/log
  rc=$(cat "$work/$t/rc")
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -Eo 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  len=$(max_len "$t")
  [ -n "$len" ] || len=$(grep -Eo 'inputs larger than [0-9]+' "$log" | grep -Eo '[0-9]+$' || true)
  result=ok
  if [ "$rc" != 0 ]; then
    result="FINDING (exit $rc)"
    failed=1
  fi
  printf '%-18s %8s %12s %8s %8s %8s  %s\n' "$t" "${len:-?}" "${runs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$result"
done

if [ "$failed" != 0 ]; then
  mkdir -p build/fuzz/findings
  for t in $targets; do
    [ "$(cat "$work/$t/rc")" = 0 ] && continue
    echo "=== $t ==="
    grep -E -A12 'check failed|ERROR: |runtime error' "$work/$t/log" | head -40 || tail -40 "$work/$t/log"
    for a in "$work/$t"/crash-* "$work/$t"/leak-* "$work/$t"/timeout-* "$work/$t"/oom-*; do
      [ -e "$a" ] || continue
      cp "$a" "build/fuzz/findings/$t-$(basename "$a")"
      echo "input kept: build/fuzz/findings/$t-$(basename "$a")  (replay: $bin/$t FILE)"
    done
  done
  exit 1
fi
echo "fuzzing found nothing"
