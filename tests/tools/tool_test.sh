#!/usr/bin/env bash
# tool_test.sh SECTION WORK_DIR TOOL UNZIP_CHECK SOURCE_DIR [EMULATOR...]
# Runs the portlog program end to end (under the emulator, e.g. Wine, when
# one is given) and compares what it writes with what is expected:
#   decode   the committed samples, text and jsonl, against expected/
#   chunks   clean captures through standard input in odd chunk sizes
#   samples  make-sample gives the committed samples again
#   blocks   zip and crc16
#   errors   usage errors, unreadable files and bad catalogues
set -uo pipefail
export LC_ALL=C
section=$1 work=$2 tool=$3 unzip_check=$4 src=$5
shift 5
emulator=("$@")
expected=$src/tests/tools/expected
samples=$src/samples

rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0

portlog() { "${emulator[@]}" "$tool" "$@"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# same_file WHAT EXPECTED ACTUAL
same_file() {
  if ! cmp -s "$2" "$3"; then
    fail "$1: $3 differs from $2"
    diff "$2" "$3" | head -20
  fi
}
# same_text WHAT EXPECTED ACTUAL
same_text() {
  [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"
}
catalogue_of() { # the --trace-db option for a protocol's committed sample
  case $1 in host | diag) echo "--trace-db $samples/$1.csv" ;; esac
}

decode_section() {
  local p db status
  for p in common soc host diag; do
    db=$(catalogue_of "$p")
    # shellcheck disable=SC2086
    portlog decode --protocol "$p" $db --no-stamps "$samples/$p.bin" \
      >"$work/$p.txt" 2>"$work/$p.text-stderr"
    status=$?
    same_text "$p text: exit status" 0 "$status"
    same_file "$p text" "$expected/$p.txt" "$work/$p.txt"

    # shellcheck disable=SC2086
    portlog decode --protocol "$p" $db --no-stamps --format jsonl \
      --diagnostics "$work/$p.diagnostics" - <"$samples/$p.bin" \
      >"$work/$p.jsonl" 2>"$work/$p.stderr"
    status=$?
    same_text "$p jsonl: exit status" 0 "$status"
    same_file "$p jsonl" "$expected/$p.jsonl" "$work/$p.jsonl"

    # With --diagnostics, standard error holds the summary alone; without,
    # the library's lines come first, byte for byte the same.
    same_text "$p summary" "$(grep "^$p: " "$expected/summaries.txt")" "$p: $(cat "$work/$p.stderr")"
    cat "$work/$p.diagnostics" "$work/$p.stderr" >"$work/$p.both"
    same_file "$p diagnostics on standard error" "$work/$p.both" "$work/$p.text-stderr"
    # The library's last line: pQuit was called with its output redirected.
    [[ "$(tail -c 6 "$work/$p.diagnostics" | od -An -c | tr -s ' ')" == " q u i t \r \n" ]] ||
      fail "$p: the diagnostics do not end in the library's quit line"
  done

  # Raw records carry the time the library stamped them with.
  portlog decode --protocol host --trace-db "$samples/host.csv" --format jsonl \
    "$samples/host.bin" >"$work/stamped.jsonl" 2>/dev/null
  local now line seconds micro raws=0
  now=$(date +%s)
  while IFS= read -r line; do
    [[ $line == '{"kind":"raw"'* ]] || continue
    raws=$((raws + 1))
    seconds=$(sed 's/.*"seconds":\([0-9]*\),.*/\1/' <<<"$line")
    micro=$(sed 's/.*"microseconds":\([0-9]*\),.*/\1/' <<<"$line")
    ((seconds > now - 3600 && seconds <= now + 60)) || fail "raw record stamped $seconds, now $now"
    ((micro < 1000000)) || fail "raw record with $micro microseconds"
  done <"$work/stamped.jsonl"
  ((raws > 0)) || fail "no raw records in the host sample"
  sed 's/"seconds":[0-9]*,"microseconds":[0-9]*,/"seconds":0,"microseconds":0,/' \
    "$work/stamped.jsonl" >"$work/unstamped.jsonl"
  same_file "host jsonl, stamps set to 0" "$expected/host.jsonl" "$work/unstamped.jsonl"
}

chunks_section() {
  local p db shuffled chunk
  for p in common soc host diag; do
    portlog make-sample --protocol "$p" --no-damage --seed 7 "$work/$p.bin" ||
      fail "$p: make-sample --no-damage"
    db=() shuffled=()
    if [[ $p == host || $p == diag ]]; then
      db=(--trace-db "$work/$p.csv")
      # The same catalogue in descending order: the tool sorts it.
      { head -n 1 "$work/$p.csv" && tail -n +2 "$work/$p.csv" | sort -r; } >"$work/$p.shuffled.csv"
      shuffled=(--trace-db "$work/$p.shuffled.csv")
    fi
    portlog decode --protocol "$p" "${db[@]}" --no-stamps --format jsonl "$work/$p.bin" \
      >"$work/$p.whole" 2>/dev/null
    grep -q '"kind":"reject"' "$work/$p.whole" && fail "$p: a clean capture gave rejects"
    (($(wc -l <"$work/$p.whole") >= 300)) || fail "$p: fewer than 300 entries from 400"
    for chunk in 1 7 4093; do
      portlog decode --protocol "$p" "${shuffled[@]}" --no-stamps --format jsonl --chunk "$chunk" \
        - <"$work/$p.bin" >"$work/$p.chunk$chunk" 2>/dev/null
      same_file "$p in chunks of $chunk" "$work/$p.whole" "$work/$p.chunk$chunk"
    done
  done
}

samples_section() {
  local p
  for p in common soc host diag; do
    portlog make-sample --protocol "$p" "$work/$p.bin" || fail "$p: make-sample"
    same_file "$p sample" "$samples/$p.bin" "$work/$p.bin"
    if [[ $p == host || $p == diag ]]; then
      same_file "$p catalogue" "$samples/$p.csv" "$work/$p.csv"
    else
      [[ -e $work/$p.csv ]] && fail "$p: make-sample wrote a catalogue"
    fi
  done
  # Another seed, and the catalogue where --trace-db says.
  portlog make-sample --protocol diag --seed 2 --trace-db "$work/named.csv" "$work/seed2.bin"
  cmp -s "$work/seed2.bin" "$samples/diag.bin" && fail "seed 2 gave the sample of seed 1"
  cmp -s "$work/named.csv" "$samples/diag.csv" && fail "seed 2 gave the catalogue of seed 1"
  [[ -s $work/named.csv && ! -e $work/seed2.csv ]] || fail "--trace-db did not name the catalogue"
}

blocks_section() {
  local status
  portlog zip "$samples/common.bin" "$work/common.lz" 2>"$work/zip.stderr"
  same_text "zip: exit status" 0 "$?"
  same_text "zip: standard error" "" "$(cat "$work/zip.stderr")"
  # 0x66, then the dictionary: 32 KiB, the smallest 2 << i or 3 << i not below 24,771.
  same_text "zip: header" " 66 00 80 00 00" "$(head -c 5 "$work/common.lz" | od -An -tx1)"
  "${emulator[@]}" "$unzip_check" "$work/common.lz" "$samples/common.bin" ||
    fail "zip: the block does not decode to the input"

  portlog zip "$work/common.lz" "$work/again.lz" 2>"$work/zip.stderr"
  status=$?
  same_text "zip of a compressed block: exit status" 1 "$status"
  same_text "zip of a compressed block" \
    "portlog: $work/common.lz ($(wc -c <"$work/common.lz") bytes) does not compress; $work/again.lz not written" \
    "$(cat "$work/zip.stderr")"
  [[ -e $work/again.lz ]] && fail "zip wrote a block that did not compress"
  : >"$work/empty"
  portlog zip "$work/empty" "$work/empty.lz" 2>"$work/zip.stderr"
  status=$?
  same_text "zip of an empty file: exit status" 1 "$status"
  same_text "zip of an empty file" "portlog: $work/empty is empty: nothing to compress, $work/empty.lz not written" \
    "$(cat "$work/zip.stderr")"

  printf 123456789 >"$work/check"
  same_text "crc16, default seed 0 (CRC-16/ARC)" 0xBB3D "$(portlog crc16 "$work/check")"
  same_text "crc16 --seed 0xFFFF (CRC-16/MODBUS)" 0x4B37 "$(portlog crc16 --seed 0xFFFF "$work/check")"
  same_text "crc16 --seed 65535" 0x4B37 "$(portlog crc16 --seed 65535 "$work/check")"
  same_text "crc16 of an empty file: the seed" 0x1234 "$(portlog crc16 --seed 0x1234 "$work/empty")"
  # 115,239 bytes: a piece of 65,535 and one of 49,704, chained.
  cat "$samples/common.bin" "$samples/diag.bin" "$samples/host.bin" "$samples/soc.bin" >"$work/all"
  same_text "crc16 over pieces" 0xEAD1 "$(portlog crc16 "$work/all")"
  same_text "crc16 over pieces, seed 0xFFFF" 0x9CC7 "$(portlog crc16 --seed 0xffff "$work/all")"
  same_text "crc16 of standard input" 0xEAD1 "$(portlog crc16 - <"$work/all")"
}

# expect_error STATUS MESSAGE ARGS...: one message on standard error, nothing
# on standard output.
expect_error() {
  local want_status=$1 want=$2 status
  shift 2
  portlog "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  same_text "portlog $*: exit status" "$want_status" "$status"
  same_text "portlog $*: message" "$want" "$(cat "$work/err")"
  [[ -s $work/out ]] && fail "portlog $*: wrote to standard output"
}

errors_section() {
  local see=" (see portlog --help)" missing=$work/missing
  expect_error 2 "portlog: no command$see"
  expect_error 2 "portlog: unknown command frobnicate$see" frobnicate
  expect_error 2 "portlog: decode needs --protocol common|soc|host|diag$see" decode "$samples/common.bin"
  expect_error 2 "portlog: unknown protocol lzma (common, soc, host or diag)$see" decode --protocol lzma
  expect_error 2 "portlog: --format takes text or jsonl$see" decode --protocol common --format xml
  expect_error 2 "portlog: --chunk takes a number of bytes from 1 to 67108864$see" \
    decode --protocol common --chunk 0
  expect_error 2 "portlog: --chunk takes a number of bytes from 1 to 67108864$see" \
    decode --protocol common --chunk 67108865
  expect_error 2 "portlog: unknown option --bogus for decode$see" decode --protocol common --bogus
  expect_error 2 "portlog: decode takes one input file$see" decode --protocol common a b
  expect_error 2 "portlog: --trace-db needs a value$see" decode --protocol host --trace-db
  expect_error 2 "portlog: --trace-db is for the host and diag protocols$see" \
    decode --protocol soc --trace-db "$samples/host.csv" "$samples/soc.bin"
  expect_error 2 "portlog: cannot read $missing.bin: No such file or directory" \
    decode --protocol diag "$missing.bin"
  expect_error 2 "portlog: cannot read trace catalogue $missing.csv: No such file or directory" \
    decode --protocol diag --trace-db "$missing.csv" "$samples/diag.bin"
  printf 'id,text\n0x10,"fine"\n0x11,"bad \\q escape"\n' >"$work/bad.csv"
  expect_error 2 "portlog: $work/bad.csv:3: unknown escape \\q in the text (\\n \\r \\t \\\\ are known)" \
    decode --protocol diag --trace-db "$work/bad.csv" "$samples/diag.bin"
  { printf '1,"ok"\n2,"' && head -c 1024 /dev/zero | tr '\0' x && printf '"\n'; } >"$work/long.csv"
  expect_error 2 "portlog: $work/long.csv:2: the text is 1024 bytes long; the table keeps at most 1023" \
    decode --protocol host --trace-db "$work/long.csv" "$samples/host.bin"
  expect_error 2 "portlog: cannot write $missing/diagnostics" \
    decode --protocol common --diagnostics "$missing/diagnostics" "$samples/common.bin"

  expect_error 2 "portlog: make-sample needs an output file$see" make-sample --protocol common
  expect_error 2 "portlog: make-sample needs --protocol common|soc|host|diag$see" \
    make-sample --protocol xyz "$work/x.bin"
  expect_error 2 "portlog: --seed takes a decimal or 0x-hex number of 64 bits$see" \
    make-sample --protocol common --seed -1 "$work/x.bin"
  expect_error 2 "portlog: --trace-db is for the host and diag protocols$see" \
    make-sample --protocol common --trace-db "$work/x.csv" "$work/x.bin"
  expect_error 2 "portlog: the catalogue would overwrite $work/x.csv; name it with --trace-db$see" \
    make-sample --protocol host "$work/x.csv"
  expect_error 2 "portlog: cannot write $missing/x.bin" make-sample --protocol soc "$missing/x.bin"
  expect_error 2 "portlog: cannot write $missing/x.csv" \
    make-sample --protocol host --trace-db "$missing/x.csv" "$work/x.bin"
  [[ -e $work/x.bin || -e $work/x.csv ]] && fail "make-sample left a file on an error"

  expect_error 2 "portlog: zip takes an input and an output file: zip IN OUT$see" zip "$work/x.bin"
  expect_error 2 "portlog: cannot read $missing: No such file or directory" zip "$missing" "$work/x.lz"
  expect_error 2 "portlog: --seed takes a decimal or 0x-hex number from 0 to 0xFFFF$see" \
    crc16 --seed 0x10000 "$samples/common.bin"
  expect_error 2 "portlog: crc16 needs a file$see" crc16
  expect_error 2 "portlog: cannot read $missing: No such file or directory" crc16 "$missing"

  portlog --help >"$work/help" 2>&1
  same_text "--help: exit status" 0 "$?"
  same_text "--help" "usage:" "$(head -n 1 "$work/help")"
}

case $section in
  decode | chunks | samples | blocks | errors) "${section}_section" ;;
  *)
    echo "unknown section $section"
    exit 2
    ;;
esac
if ((failures)); then
  echo "$section: $failures failures"
  exit 1
fi
echo "$section: all passed"
