#!/usr/bin/env bash
# Builds both platforms and runs every test: Linux, Windows under Wine, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer and
# under ThreadSanitizer, the fuzz targets once over their seeds and then each
# for 60 seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export WINEDEBUG=-all
for preset in linux windows asan tsan fuzz; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
echo "=== fuzzing ==="
bash scripts/fuzz.sh 60
echo "all tests passed"
