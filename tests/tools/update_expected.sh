#!/usr/bin/env bash
# update_expected.sh BIN_DIR: writes expected/ anew from the portlog program in
# BIN_DIR (e.g. build/linux/bin), for the samples under samples/. Review the
# difference before committing it.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=$here/expected
mkdir -p "$out"
: >"$out/summaries.txt"
for p in common soc host diag; do
  db=()
  case $p in host | diag) db=(--trace-db "$src/samples/$p.csv") ;; esac
  "$bin/portlog" decode --protocol $p "${db[@]}" --no-stamps "$src/samples/$p.bin" \
    >"$out/$p.txt" 2>/dev/null
  summary=$("$bin/portlog" decode --protocol $p "${db[@]}" --no-stamps --format jsonl \
    --diagnostics "$out/$p.diagnostics" "$src/samples/$p.bin" 2>&1 >"$out/$p.jsonl")
  echo "$p: $summary" >>"$out/summaries.txt"
done
