#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, as many
# at once as there are processors, each from a copy of its committed seed
# corpus. Prints each target's executions and coverage; fails on any finding
# and keeps the input that caused it in build/fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]      (default 60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/bin
targets=$(sed -n '/^set(PORTLOG_FUZZ_TARGETS$/,/^)$/{/^  fuzz_/p}' fuzz/CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_target() {
  local t=$1 seconds=$2 bin=$3 work=$4
  mkdir -p "$work/$t/corpus"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  local rc=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$t/" "$work/$t/corpus" >"$work/$t/log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t/rc"
}
export -f run_target

echo "fuzzing $(echo $targets | wc -w) targets for ${seconds}s each, $(nproc) at a time"
printf '%s\n' $targets | xargs -P "$(nproc)" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$bin" "$work"

failed=0
printf '%-18s %12s %8s %8s %8s  %s\n' target executions exec/s cov ft result
for t in $targets; do
  log=$work/$t/log
  rc=$(cat "$work/$t/rc")
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -Eo 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  result=ok
  if [ "$rc" != 0 ]; then
    result="FINDING (exit $rc)"
    failed=1
  fi
  printf '%-18s %12s %8s %8s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$result"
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
