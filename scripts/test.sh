#!/usr/bin/env bash
# Builds both platforms and runs every test: Linux, Windows under Wine, and the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export WINEDEBUG=-all
for preset in linux windows asan; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
echo "all tests passed"
