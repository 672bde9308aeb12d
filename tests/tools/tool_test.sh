#!/usr/bin/env bash
# tool_test.sh SECTION WORK_DIR TOOL UNZIP_CHECK TCP_SERVE SOURCE_DIR BUILD_DIR [EMULATOR...]
# Runs the portlog program end to end (under the emulator, e.g. Wine, when
# one is given) and compares what it writes with what is expected:
#   decode    the committed samples, text and jsonl, against expected/; the
#             summary, the exit statuses 0 and 3, and the output options
#   chunks    clean captures through standard input in odd chunk sizes
#   samples   make-sample gives the committed samples again
#   blocks    zip, unzip and crc16
#   errors    usage errors, unreadable files and bad catalogues
#   writes    writes that never destroy; failed writes; closed pipes
#   live      TCP, two inputs at once, a growing file, a pipe, --save-raw,
#             Ctrl-C
#   terminal  a pty for standard output and error, and for serial input (the
#             bar and serial input on Linux only)
#   install   cmake --install, and the Linux binary's $ORIGIN
set -uo pipefail
export LC_ALL=C
section=$1 work=$2 tool=$3 unzip_check=$4 tcp_serve=$5 src=$6 build=$7
shift 7
emulator=("$@")
expected=$src/tests/tools/expected
samples=$src/samples
see=" (see portlog --help)"

rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
# Under Wine, CTest's wine_session fixture (tests/windows/wine_session.sh)
# keeps one persistent server for the whole run.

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
summary_of() { grep "^$1: " "$expected/summaries.txt" | sed "s/^$1: //"; }
# wait_for SECONDS COMMAND...: until the command succeeds; false on a timeout.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
has_lines() { [[ -f $1 ]] && (($(wc -l <"$1") >= $2)); }
# serve NAME FILE [BYTES]: a loopback server that sends FILE to one client;
# sets port_NAME.
serve() {
  rm -f "$work/$1.port"
  timeout 90 "${emulator[@]}" "$tcp_serve" "$work/$1.port" "${@:2}" 2>"$work/$1.serve-err" &
  wait_for 60 test -s "$work/$1.port" || fail "$1: the server did not start"
  printf -v "port_$1" %s "$(tr -d '\r\n' <"$work/$1.port")"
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
    # Standard error: the diagnostic lines, then the summary.
    { cat "$expected/$p.diagnostics" && summary_of "$p"; } >"$work/$p.want-stderr"
    same_file "$p text: standard error" "$work/$p.want-stderr" "$work/$p.text-stderr"

    # shellcheck disable=SC2086
    portlog decode --protocol "$p" $db --no-stamps --format jsonl \
      --diagnostics "$work/$p.diagnostics" - <"$samples/$p.bin" \
      >"$work/$p.jsonl" 2>"$work/$p.stderr"
    status=$?
    same_text "$p jsonl: exit status" 0 "$status"
    same_file "$p jsonl" "$expected/$p.jsonl" "$work/$p.jsonl"
    same_file "$p --diagnostics" "$expected/$p.diagnostics" "$work/$p.diagnostics"
    same_text "$p jsonl: the summary alone on standard error" "$(summary_of "$p")" \
      "$(cat "$work/$p.stderr")"
    # Every byte is accounted for: as many diagnostic objects as lines.
    same_text "$p: a diagnostic object per line" "$(wc -l <"$expected/$p.diagnostics")" \
      "$(grep -c '^{"kind":"diagnostic"' "$work/$p.jsonl")"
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

  # Nothing decoded from bytes that are not empty: a warning and status 3.
  local warning="warning: no entry decoded — wrong --protocol, or a catalogue missing?"
  portlog decode --protocol soc "$samples/common.bin" >"$work/wrong.out" 2>"$work/wrong.err"
  same_text "wrong protocol: exit status" 3 "$?"
  same_text "wrong protocol: the warning last" "$warning" "$(tail -n 1 "$work/wrong.err")"
  head -c 3000 "$samples/soc.bin" | tr '\245' '\000' >"$work/noise"
  portlog decode --protocol soc --quiet "$work/noise" >"$work/noise.out" 2>"$work/noise.err"
  same_text "noise: exit status" 3 "$?"
  same_text "noise: summary and warning" \
    "read 3000 bytes: 0 entries, 0 rejects, 3000 bytes dropped (no-head x1 3000 bytes), 1 diagnostics
$warning" "$(cat "$work/noise.err")"
  : >"$work/empty"
  portlog decode --protocol host "$work/empty" >"$work/empty.out" 2>"$work/empty.err"
  same_text "empty input: exit status" 0 "$?"
  same_text "empty input: summary" "read 0 bytes: 0 entries, 0 rejects, 0 bytes dropped, 0 diagnostics" \
    "$(cat "$work/empty.err")"

  # A frame cut short at the end is dropped as truncated, and said so.
  head -c 1000 "$samples/common.bin" >"$work/cut.bin"
  portlog decode --protocol common "$work/cut.bin" >"$work/cut.out" 2>"$work/cut.err"
  same_text "cut capture: exit status" 0 "$?"
  grep -q '^offset 906: end of input: 94 bytes of an unfinished frame$' "$work/cut.err" ||
    fail "cut capture: no line for the truncated frame"
  grep -q ' bytes dropped (lost-end x2 61 bytes, truncated x1 94 bytes), ' "$work/cut.err" ||
    fail "cut capture: the summary does not count the truncated frame: $(tail -n 1 "$work/cut.err")"

  # Filters: entries at or above W of RRC whose text matches; rejects always.
  portlog decode --protocol host --trace-db "$samples/host.csv" --no-stamps --level W --tag RRC \
    --tag APP --grep 'wake|sim' "$samples/host.bin" >"$work/filtered" 2>"$work/filtered.err"
  same_text "filters: exit status" 0 "$?"
  grep -E '^(RRC |APP )/[NEW] .*(wake|sim)|^reject ' "$expected/host.txt" >"$work/filtered.want"
  same_file "filters" "$work/filtered.want" "$work/filtered"
  same_text "filters: the summary counts everything" "$(summary_of host)" \
    "$(tail -n 1 "$work/filtered.err")"
  portlog decode --protocol host --trace-db "$samples/host.csv" --no-stamps --quiet \
    "$samples/host.bin" >"$work/quiet" 2>"$work/quiet.err"
  grep -v '^reject ' "$expected/host.txt" >"$work/quiet.want"
  same_file "--quiet: no rejects" "$work/quiet.want" "$work/quiet"
  same_text "--quiet: no diagnostics" "$(summary_of host)" "$(cat "$work/quiet.err")"

  # Colours on request; none by default for a file.
  portlog decode --protocol host --trace-db "$samples/host.csv" --no-stamps --color always \
    "$samples/host.bin" >"$work/colour" 2>/dev/null
  grep -q $'^\e\\[31mPHY /E .*\e\\[0m$' "$work/colour" || fail "--color always: no red error line"
  sed $'s/\e\\[[0-9;]*m//g' "$work/colour" >"$work/uncoloured"
  same_file "--color always: the same lines" "$expected/host.txt" "$work/uncoloured"
  grep -q $'\e' "$work/host.txt" && fail "colour sequences in a file by default"

  # The receive time: UTC with microseconds, or seconds since the start.
  portlog decode --protocol diag --trace-db "$samples/diag.csv" --timestamps --no-stamps \
    "$samples/diag.bin" >"$work/utc" 2>"$work/utc.err"
  grep -vqE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z ' "$work/utc" &&
    fail "--timestamps: a line without its UTC time"
  sed -E 's/^[^ ]+ //' "$work/utc" >"$work/utc.lines"
  same_file "--timestamps: the lines after the time" "$expected/diag.txt" "$work/utc.lines"
  portlog decode --protocol diag --trace-db "$samples/diag.csv" --timestamps=relative --format jsonl \
    --no-stamps "$samples/diag.bin" >"$work/relative" 2>/dev/null
  grep -vqE '^\{"kind":"[a-z]+","received":[0-9]+\.[0-9]{6},"offset":' "$work/relative" &&
    fail "--timestamps=relative: an object without its seconds"
  sed -E 's/"received":[0-9.]+,//' "$work/relative" >"$work/relative.objects"
  same_file "--timestamps=relative: the objects" "$expected/diag.jsonl" "$work/relative.objects"
}

chunks_section() {
  local p db shuffled chunk
  for p in common soc host diag; do
    portlog make-sample --protocol "$p" --no-damage --seed 7 "$work/$p.bin" ||
      fail "$p: make-sample --no-damage"
    db=() shuffled=()
    if [[ $p == host || $p == diag ]]; then
      db=(--trace-db "$work/$p.csv")
      # The same catalogue in descending order, its header in capitals and a
      # blank line: the tool sorts it and skips the line.
      { echo "ID,Text" && echo "   " && tail -n +2 "$work/$p.csv" | sort -r; } >"$work/$p.shuffled.csv"
      shuffled=(--trace-db "$work/$p.shuffled.csv")
    fi
    portlog decode --protocol "$p" "${db[@]}" --no-stamps --format jsonl "$work/$p.bin" \
      >"$work/$p.whole" 2>/dev/null
    grep -q '"kind":"reject"' "$work/$p.whole" && fail "$p: a clean capture gave rejects"
    (($(grep -vc '"kind":"diagnostic"' "$work/$p.whole") >= 300)) ||
      fail "$p: fewer than 300 entries from 400"
    grep -v '"kind":"diagnostic"' "$work/$p.whole" >"$work/$p.entries"
    for chunk in 1 7 4093; do
      portlog decode --protocol "$p" "${shuffled[@]}" --no-stamps --format jsonl --chunk "$chunk" \
        - <"$work/$p.bin" >"$work/$p.chunk$chunk" 2>/dev/null
      grep -v '"kind":"diagnostic"' "$work/$p.chunk$chunk" >"$work/$p.chunk$chunk.entries"
      same_file "$p in chunks of $chunk" "$work/$p.entries" "$work/$p.chunk$chunk.entries"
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
  # An existing file is replaced, and nothing is left beside it.
  echo old >"$work/again.bin"
  portlog make-sample --protocol soc --seed=1 "$work/again.bin" || fail "make-sample over a file"
  same_file "make-sample over a file" "$samples/soc.bin" "$work/again.bin"
  same_text "make-sample: nothing left beside" "again.bin" "$(cd "$work" && ls again*)"
}

blocks_section() {
  local status
  portlog zip "$samples/common.bin" "$work/common.lz" >"$work/zip.out" 2>"$work/zip.stderr"
  same_text "zip: exit status" 0 "$?"
  same_text "zip: standard error" "" "$(cat "$work/zip.stderr")"
  same_text "zip: the size to unzip with" \
    "compressed 24771 bytes into $(wc -c <"$work/common.lz"); unzip with --size 24771" \
    "$(cat "$work/zip.out")"
  # 0x66, then the dictionary: 32 KiB, the smallest 2 << i or 3 << i not below 24,771.
  same_text "zip: header" " 66 00 80 00 00" "$(head -c 5 "$work/common.lz" | od -An -tx1)"
  "${emulator[@]}" "$unzip_check" "$work/common.lz" "$samples/common.bin" ||
    fail "zip: the block does not decode to the input"
  portlog unzip --size 24771 "$work/common.lz" "$work/common.back" 2>"$work/unzip.stderr"
  same_text "unzip: exit status" 0 "$?"
  same_file "unzip" "$samples/common.bin" "$work/common.back"
  local size
  for size in 24770 24772; do
    portlog unzip --size "$size" "$work/common.lz" "$work/wrong.back" 2>"$work/unzip.stderr"
    same_text "unzip --size $size: exit status" 1 "$?"
    same_text "unzip --size $size" \
      "portlog: $work/common.lz is not a block of $size bytes made by zip; $work/wrong.back not written" \
      "$(cat "$work/unzip.stderr")"
    [[ -e $work/wrong.back ]] && fail "unzip --size $size wrote its output"
  done
  head -c 3000 "$work/common.lz" >"$work/short.lz"
  portlog unzip --size 24771 "$work/short.lz" "$work/wrong.back" 2>/dev/null
  same_text "unzip of a cut block: exit status" 1 "$?"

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
  same_text "crc16 --seed=65535" 0x4B37 "$(portlog crc16 --seed=65535 "$work/check")"
  same_text "crc16 of an empty file: the seed" 0x1234 "$(portlog crc16 --seed 0x1234 "$work/empty")"
  # 115,239 bytes: more than one piece of 65,535, chained.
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
  local missing=$work/missing
  expect_error 2 "portlog: no command$see"
  expect_error 2 "portlog: unknown command frobnicate$see" frobnicate
  expect_error 2 "portlog: decode needs --protocol common|soc|host|diag$see" decode "$samples/common.bin"
  expect_error 2 "portlog: unknown protocol lzma (common, soc, host or diag)$see" decode --protocol lzma
  expect_error 2 "portlog: --format takes text or jsonl$see" decode --protocol common --format xml
  expect_error 2 "portlog: --format takes text or jsonl$see" decode --protocol common --format=xml
  expect_error 2 "portlog: --format is given twice$see" \
    decode --protocol common --format text --format=jsonl
  expect_error 2 "portlog: --protocol is given twice$see" decode --protocol common --protocol soc
  expect_error 2 "portlog: --no-stamps takes no value$see" decode --protocol common --no-stamps=1
  expect_error 2 "portlog: --chunk takes a number of bytes from 1 to 67108864$see" \
    decode --protocol common --chunk 0
  expect_error 2 "portlog: --chunk takes a number of bytes from 1 to 67108864$see" \
    decode --protocol common --chunk=67108865
  expect_error 2 "portlog: unknown option --bogus for decode$see" decode --protocol common --bogus
  expect_error 2 "portlog: unknown option --bogus for decode$see" decode --protocol common --bogus=1
  expect_error 2 "portlog: decode takes one input (or --input for several)$see" \
    decode --protocol common a b
  expect_error 2 "portlog: decode takes one input (or --input for several)$see" \
    decode --protocol common --tcp 127.0.0.1:1 a
  expect_error 2 "portlog: --trace-db needs a value$see" decode --protocol host --trace-db
  expect_error 2 "portlog: --trace-db is for the host and diag protocols$see" \
    decode --protocol soc --trace-db "$samples/host.csv" "$samples/soc.bin"
  expect_error 2 "portlog: --timestamps takes no value, or =relative$see" \
    decode --protocol common --timestamps=local
  expect_error 2 "portlog: --level takes one of N E W I D V$see" decode --protocol host --level X
  expect_error 2 "portlog: --level takes one of N E W I D V$see" decode --protocol host --level ''
  expect_error 2 "portlog: --color takes auto, always or never$see" decode --protocol host --color=red
  expect_error 2 "portlog: --grep: ( is not a regular expression$see" decode --protocol host --grep '('
  expect_error 2 "portlog: --input takes PROTOCOL:SOURCE with PROTOCOL common, soc, host or diag, not lzma:x$see" \
    decode --input lzma:x
  expect_error 2 "portlog: --input names each input with its protocol: give no --protocol, --serial, --tcp or FILE with it$see" \
    decode --input common:x --protocol common
  expect_error 2 "portlog: --follow is for a file that grows$see" \
    decode --protocol common --tcp 127.0.0.1:1 --follow
  expect_error 2 "portlog: --save-raw keeps the bytes of one input; give one input$see" \
    decode --input common:a --input soc:b --save-raw "$work/raw"
  expect_error 2 "portlog: a TCP source is HOST:PORT, not localhost$see" decode --protocol common --tcp localhost
  expect_error 2 "portlog: a TCP source is HOST:PORT, not :5000$see" decode --input common:tcp::5000
  expect_error 2 "portlog: the baud rate 0 is not a positive number$see" \
    decode --protocol common --serial "$work/tty:0"
  expect_error 2 "portlog: cannot read $missing.bin: No such file or directory" \
    decode --protocol diag "$missing.bin"
  expect_error 2 "portlog: cannot read $missing.bin: No such file or directory" \
    decode --input "diag:$missing.bin"
  expect_error 2 "portlog: cannot connect to 127.0.0.1:1: Connection refused" \
    decode --protocol common --tcp 127.0.0.1:1
  expect_error 2 "portlog: cannot read trace catalogue $missing.csv: No such file or directory" \
    decode --protocol diag --trace-db "$missing.csv" "$samples/diag.bin"
  printf 'id,text\n0x10,"fine"\n0x11,"bad \\q escape"\n' >"$work/bad.csv"
  expect_error 2 "portlog: $work/bad.csv:3: unknown escape \\q in the text (\\n \\r \\t \\\\ are known)" \
    decode --protocol diag --trace-db "$work/bad.csv" "$samples/diag.bin"
  { printf '1,"ok"\n2,"' && head -c 1024 /dev/zero | tr '\0' x && printf '"\n'; } >"$work/long.csv"
  expect_error 2 "portlog: $work/long.csv:2: the text is 1024 bytes long; the table keeps at most 1023" \
    decode --protocol host --trace-db "$work/long.csv" "$samples/host.bin"
  printf '1, "quoted after a blank" \n2,x"y\n' >"$work/quote.csv"
  expect_error 2 "portlog: $work/quote.csv:2: a quote inside an unquoted field (quote the whole field)" \
    decode --protocol host --trace-db "$work/quote.csv" "$samples/host.bin"
  expect_error 2 "portlog: cannot write $missing/diagnostics: No such file or directory" \
    decode --protocol common --diagnostics "$missing/diagnostics" "$samples/common.bin"
  expect_error 2 "portlog: --diagnostics needs a file name$see" \
    decode --protocol common --diagnostics= "$samples/common.bin"
  expect_error 2 "portlog: --save-raw needs a file name$see" \
    decode --protocol common --save-raw= "$samples/common.bin"

  expect_error 2 "portlog: make-sample needs an output file$see" make-sample --protocol common
  expect_error 2 "portlog: make-sample needs --protocol common|soc|host|diag$see" \
    make-sample --protocol xyz "$work/x.bin"
  expect_error 2 "portlog: --seed takes a decimal or 0x-hex number of 64 bits$see" \
    make-sample --protocol common --seed -1 "$work/x.bin"
  expect_error 2 "portlog: --seed is given twice$see" \
    make-sample --protocol common --seed 1 --seed 2 "$work/x.bin"
  expect_error 2 "portlog: --trace-db is for the host and diag protocols$see" \
    make-sample --protocol common --trace-db "$work/x.csv" "$work/x.bin"
  expect_error 2 "portlog: the catalogue would overwrite $work/x.csv; name it with --trace-db$see" \
    make-sample --protocol host "$work/x.csv"
  expect_error 2 "portlog: cannot write $missing/x.bin: No such file or directory" \
    make-sample --protocol soc "$missing/x.bin"
  expect_error 2 "portlog: cannot write $missing/x.csv: No such file or directory" \
    make-sample --protocol host --trace-db "$missing/x.csv" "$work/x.bin"
  [[ -e $work/x.bin || -e $work/x.csv ]] && fail "make-sample left a file on an error"
  same_text "make-sample: nothing left in the directory" "bad.csv err long.csv out quote.csv" \
    "$(cd "$work" && echo *)"

  expect_error 2 "portlog: zip takes an input and an output file: zip IN OUT$see" zip "$work/x.bin"
  expect_error 2 "portlog: cannot read $missing: No such file or directory" zip "$missing" "$work/x.lz"
  expect_error 2 "portlog: unzip needs --size N, the size zip printed$see" unzip a b
  expect_error 2 "portlog: --size takes a number of bytes from 1 to 1073741824$see" \
    unzip --size 0 a b
  expect_error 2 "portlog: unzip takes an input and an output file: unzip --size N IN OUT$see" \
    unzip --size 5 a
  expect_error 2 "portlog: --seed takes a decimal or 0x-hex number from 0 to 0xFFFF$see" \
    crc16 --seed 0x10000 "$samples/common.bin"
  expect_error 2 "portlog: crc16 needs a file$see" crc16
  expect_error 2 "portlog: cannot read $missing: No such file or directory" crc16 "$missing"

  local command
  portlog --help >"$work/help" 2>&1
  same_text "--help: exit status" 0 "$?"
  same_text "--help" "usage:" "$(head -n 1 "$work/help")"
  grep -q '^Exit status: 0 done; 1 zip' "$work/help" || fail "--help: no exit statuses"
  for command in decode make-sample zip unzip crc16; do
    portlog "$command" --help >"$work/help" 2>&1
    same_text "$command --help: exit status" 0 "$?"
    same_text "$command --help" "usage:" "$(head -n 1 "$work/help")"
    [[ $(sed -n 2p "$work/help") == "  portlog $command "* ]] || fail "$command --help: $(sed -n 2p "$work/help")"
  done
  portlog decode --help | grep -q '^  Exit status: 0 done; 2 an error; 3 an input' ||
    fail "decode --help: no exit statuses"
  same_text "--version" "portlog 1.0.1" "$(portlog --version)"
  # After "--", a name that starts with a dash is a file.
  cp "$samples/common.bin" "$work/-x.bin"
  (cd "$work" && portlog decode --protocol common -- -x.bin) >"$work/dashed" 2>/dev/null
  same_file "a file after --" "$expected/common.txt" "$work/dashed"
}

writes_section() {
  local status input=$work/input.bin
  cp "$samples/common.bin" "$input"
  cp "$samples/host.csv" "$work/cat.csv"
  ln "$input" "$work/hard-link.bin"
  # Naming the input, the catalogue or each other is a usage error, by
  # identity: a hard link is the same file.
  expect_error 2 "portlog: --diagnostics names the input $input$see" \
    decode --protocol common --diagnostics "$input" "$input"
  expect_error 2 "portlog: --diagnostics names the input $input$see" \
    decode --protocol common --diagnostics "$work/hard-link.bin" "$input"
  portlog decode --protocol common --diagnostics "$input" - <"$input" >"$work/out" 2>"$work/err"
  same_text "--diagnostics naming standard input: exit status" 2 "$?"
  same_text "--diagnostics naming standard input" "portlog: --diagnostics names the input -$see" \
    "$(cat "$work/err")"
  expect_error 2 "portlog: --save-raw names the input $input$see" \
    decode --protocol common --save-raw "$input" "$input"
  expect_error 2 "portlog: --diagnostics names the catalogue $work/cat.csv$see" \
    decode --protocol host --trace-db "$work/cat.csv" --diagnostics "$work/cat.csv" "$samples/host.bin"
  expect_error 2 "portlog: --save-raw names the catalogue $work/cat.csv$see" \
    decode --input "host:$samples/host.bin" --trace-db "$work/cat.csv" --save-raw "$work/cat.csv"
  expect_error 2 "portlog: --diagnostics and --save-raw name the same file$see" \
    decode --protocol common --diagnostics "$work/d" --save-raw "$work/d" "$input"
  same_file "the input after the refusals" "$samples/common.bin" "$input"
  same_file "the catalogue after the refusals" "$samples/host.csv" "$work/cat.csv"

  # A regular file is replaced only once the new one is complete: when the
  # catalogue cannot be written, the existing sample stays as it was.
  echo "keep me" >"$work/kept.bin"
  expect_error 2 "portlog: cannot write $work/no/x.csv: No such file or directory" \
    make-sample --protocol host --trace-db "$work/no/x.csv" "$work/kept.bin"
  same_text "an existing file after a failed make-sample" "keep me" "$(cat "$work/kept.bin")"
  same_text "nothing left beside it" "kept.bin" "$(cd "$work" && ls kept*)"
  # --diagnostics and --save-raw go where their names say, through links.
  echo old >"$work/diag-target"
  ln -s diag-target "$work/diag-link"
  portlog decode --protocol common --diagnostics "$work/diag-link" --save-raw "$work/raw" \
    "$input" >/dev/null 2>&1
  same_text "--diagnostics through a link: exit status" 0 "$?"
  [[ -L $work/diag-link ]] || fail "--diagnostics replaced the link"
  same_file "--diagnostics through a link" "$expected/common.diagnostics" "$work/diag-target"
  same_file "--save-raw" "$input" "$work/raw"

  # A FIFO is written as it is (Windows has no FIFOs among its files).
  if ((${#emulator[@]} == 0)) && mkfifo "$work/fifo"; then
    timeout 60 cat "$work/fifo" >"$work/from-fifo" &
    portlog make-sample --protocol soc "$work/fifo"
    same_text "make-sample into a FIFO: exit status" 0 "$?"
    wait
    same_file "make-sample into a FIFO" "$samples/soc.bin" "$work/from-fifo"
    [[ -p $work/fifo ]] || fail "the FIFO is not a FIFO any more"
  fi

  # Failed writes: at once, with the reason, status 2, and no summary.
  if [[ -c /dev/full ]]; then
    local full="No space left on device"
    # (the diagnostic lines of what was decoded before the first write come first)
    portlog decode --protocol common "$input" >/dev/full 2>"$work/err"
    same_text "decode > /dev/full: exit status" 2 "$?"
    same_text "decode > /dev/full" "portlog: cannot write standard output: $full" \
      "$(tail -n 1 "$work/err")"
    grep -q '^read ' "$work/err" && fail "decode > /dev/full: a summary"
  fi
  # Devices named by their path (Windows has none of these).
  if [[ -c /dev/full ]] && ((${#emulator[@]} == 0)); then
    portlog decode --protocol common --diagnostics /dev/full "$input" >/dev/null 2>"$work/err"
    same_text "--diagnostics /dev/full: exit status" 2 "$?"
    same_text "--diagnostics /dev/full" "portlog: cannot write /dev/full: $full" "$(cat "$work/err")"
    ln -s /dev/full "$work/full-link"
    expect_error 2 "portlog: cannot write $work/full-link: $full" \
      make-sample --protocol host --trace-db "$work/x.csv" "$work/full-link"
    expect_error 2 "portlog: cannot write $work/full-link: $full" zip "$input" "$work/full-link"
    [[ -L $work/full-link && -c /dev/full ]] || fail "a failed write removed the link or the device"
    [[ -e $work/x.csv ]] && fail "make-sample wrote the catalogue of a failed sample"
  fi

  # A closed pipe ends the run quietly.
  for _ in 1 2 3 4 5 6 7 8; do cat "$input"; done >"$work/big.bin"
  portlog decode --protocol common --format jsonl "$work/big.bin" 2>"$work/err" | head -n 1 >/dev/null
  same_text "a closed pipe: exit status" 0 "${PIPESTATUS[0]}"
  same_text "a closed pipe: nothing said" "" "$(cat "$work/err")"
}

live_section() {
  local status db=(--trace-db "$samples/host.csv")
  # TCP: the peer sends the whole capture and closes.
  serve host "$samples/host.bin"
  portlog decode --protocol host "${db[@]}" --no-stamps --tcp "127.0.0.1:$port_host" \
    --save-raw "$work/host.raw" >"$work/tcp.txt" 2>"$work/tcp.err"
  same_text "tcp: exit status" 0 "$?"
  same_file "tcp" "$expected/host.txt" "$work/tcp.txt"
  same_file "tcp: --save-raw" "$samples/host.bin" "$work/host.raw"
  grep -q "^read 21951 bytes: 354 entries " "$work/tcp.err" || fail "tcp: summary $(tail -n 1 "$work/tcp.err")"
  wait

  # A peer that closes in the middle of a frame: the rest is pending, then
  # dropped as truncated.
  head -c 2000 "$samples/diag.bin" >"$work/diag.cut"
  portlog decode --protocol diag "${db[@]}" --no-stamps "$work/diag.cut" >"$work/cut.want" 2>"$work/cut.want-err"
  serve cut "$samples/diag.bin" 2000
  portlog decode --protocol diag "${db[@]}" --no-stamps --tcp "127.0.0.1:$port_cut" \
    >"$work/cut.txt" 2>"$work/cut.err"
  same_text "tcp closed mid-frame: exit status" 0 "$?"
  same_file "tcp closed mid-frame: the entries" "$work/cut.want" "$work/cut.txt"
  same_text "tcp closed mid-frame: the truncated frame" \
    "$(grep -o 'truncated x1 [0-9]* bytes' "$work/cut.want-err")" \
    "$(grep -o 'truncated x1 [0-9]* bytes' "$work/cut.err")"
  grep -q ': end of input: [0-9]* bytes of an unfinished frame$' "$work/cut.err" ||
    fail "tcp closed mid-frame: no line for the truncated frame"
  wait

  # Two inputs at once, each with its protocol and name: a server and a file.
  serve two "$samples/host.bin"
  local host_name="host:tcp:127.0.0.1:$port_two" diag_name="diag:$samples/diag.bin"
  portlog decode "${db[@]}" --no-stamps --input "$host_name" --input "$diag_name" \
    >"$work/two.txt" 2>"$work/two.err"
  same_text "two inputs: exit status" 0 "$?"
  grep -F "[$host_name] " "$work/two.txt" | sed 's/^[^]]*] //' >"$work/two.host"
  grep -F "[$diag_name] " "$work/two.txt" | sed 's/^[^]]*] //' >"$work/two.diag"
  same_file "two inputs: host" "$expected/host.txt" "$work/two.host"
  same_file "two inputs: diag" "$expected/diag.txt" "$work/two.diag"
  same_text "two inputs: every line named" "$(wc -l <"$work/two.txt")" \
    "$(($(wc -l <"$expected/host.txt") + $(wc -l <"$expected/diag.txt")))"
  # (a stream split elsewhere may say more while its bytes wait)
  same_text "two inputs: a summary each" "[$host_name] $(summary_of host | sed 's/, [0-9]* diagnostics//')" \
    "$(grep -F "[$host_name] read " "$work/two.err" | sed 's/, [0-9]* diagnostics//')"
  same_text "two inputs: a summary each" "[$diag_name] $(summary_of diag)" \
    "$(grep -F "[$diag_name] read " "$work/two.err")"
  wait

  # A pipe: lines come out as their bytes arrive, before the input ends.
  portlog make-sample --protocol common --no-damage --seed 7 "$work/clean.bin"
  portlog decode --protocol common "$work/clean.bin" >"$work/clean.want" 2>/dev/null
  local lines
  lines=$(wc -l <"$work/clean.want")
  head -c 3000 "$work/clean.bin" >"$work/clean.head"
  tail -c +3001 "$work/clean.bin" >"$work/clean.tail"
  rm -f "$work/pipe" && mkfifo "$work/pipe"
  timeout -s KILL 90 "${emulator[@]}" "$tool" decode --protocol common - <"$work/pipe" \
    >"$work/pipe.txt" 2>"$work/pipe.err" &
  local pid=$!
  exec 3>"$work/pipe"
  cat "$work/clean.head" >&3
  wait_for 60 has_lines "$work/pipe.txt" 10 || fail "pipe: no line before the input ended"
  cat "$work/clean.tail" >&3
  exec 3>&-
  wait "$pid"
  same_text "pipe: exit status" 0 "$?"
  same_file "pipe" "$work/clean.want" "$work/pipe.txt"

  # A growing file, followed; Ctrl-C ends the run with the summary.
  cp "$work/clean.head" "$work/growing.bin"
  timeout -s KILL 90 "${emulator[@]}" "$tool" decode --protocol common --follow "$work/growing.bin" \
    >"$work/follow.txt" 2>"$work/follow.err" &
  pid=$!
  wait_for 60 has_lines "$work/follow.txt" 10 || fail "--follow: no line from the file's start"
  cat "$work/clean.tail" >>"$work/growing.bin"
  wait_for 60 has_lines "$work/follow.txt" "$lines" || fail "--follow: the file's growth not decoded"
  kill -INT "$pid"
  wait "$pid"
  same_text "--follow, Ctrl-C: exit status" 130 "$?"
  same_file "--follow" "$work/clean.want" "$work/follow.txt"
  same_text "--follow, Ctrl-C: the summary" \
    "read $(wc -c <"$work/clean.bin") bytes: $lines entries (log $lines), 0 rejects, 0 bytes dropped" \
    "$(tail -n 1 "$work/follow.err" | sed 's/, [0-9]* diagnostics$//')"
}

terminal_section() {
  if [[ ! -x /usr/bin/python3 ]]; then
    echo "terminal: needs /usr/bin/python3 for its pty, skipped"
    return
  fi
  local pty_run=$src/tests/tools/pty_run.py status
  # On a terminal: high and control bytes as \xHH, colour by level.
  status=$(/usr/bin/python3 "$pty_run" terminal "$work/screen" - "${emulator[@]}" "$tool" decode \
    --protocol host --trace-db "$samples/host.csv" --no-stamps --quiet "$samples/host.bin")
  same_text "terminal: exit status" 0 "$status"
  LC_ALL=C grep -q -P '[\x80-\xff]' "$work/screen" && fail "terminal: a byte above 0x7F shown raw"
  grep -q $'\e\\[31mPHY /E ' "$work/screen" || fail "terminal: no red error line"
  grep -q '\\x[89a-f][0-9a-f]' "$work/screen" || fail "terminal: no byte above 0x7F as \\xHH"
  if ((${#emulator[@]})); then
    # Wine's console wraps and redraws what it shows: the rest is Linux only,
    # and so are serial ports.
    return
  fi
  sed $'s/\e\\[[0-9;]*m//g' "$work/screen" | head -n -1 >"$work/screen.lines"
  grep -v '^reject ' "$expected/host.txt" | perl -pe 's/([\x80-\xff])/sprintf("\\x%02x", ord $1)/ge' \
    >"$work/screen.want"
  same_file "terminal: the lines" "$work/screen.want" "$work/screen.lines"

  # The progress bar: cleared before every line, ended by Ctrl-C.
  for _ in $(seq 200); do cat "$samples/common.bin"; done >"$work/big.bin"
  status=$(/usr/bin/python3 "$pty_run" terminal "$work/bar" - "$tool" decode --protocol common \
    --chunk 4096 "$work/big.bin")
  same_text "bar: exit status" 0 "$status"
  grep -q 'MiB' "$work/bar" || fail "bar: no bar drawn"
  grep -aq $'MiB[^\r]' "$work/bar" && fail "bar: a line written over the bar"
  truncate -s 2G "$work/zeros.bin"
  status=$(/usr/bin/python3 "$pty_run" terminal "$work/stopped" MiB "$tool" decode --protocol common \
    --quiet "$work/zeros.bin")
  same_text "bar, Ctrl-C: exit status" 130 "$status"
  grep -aPzq 'MiB\nread [0-9]+ bytes: 0 entries' "$work/stopped" ||
    fail "bar, Ctrl-C: the bar's line not ended before the summary"

  expect_error 2 "portlog: cannot read /dev/null: not a serial port: Inappropriate ioctl for device" \
    decode --protocol common --serial /dev/null
  expect_error 2 "portlog: cannot read /dev/null: unsupported baud rate 12345" \
    decode --protocol common --serial /dev/null:12345
  # A serial port: raw 8N1 on a pty, Ctrl-C at the end.
  portlog make-sample --protocol diag --no-damage --seed 7 "$work/clean.bin"
  portlog decode --protocol diag --trace-db "$work/clean.csv" --no-stamps "$work/clean.bin" \
    >"$work/clean.want" 2>"$work/clean.err"
  status=$(/usr/bin/python3 "$pty_run" serial "$work/clean.bin" "$(wc -l <"$work/clean.want")" \
    "$work/serial.txt" "$work/serial.err" "$tool" decode --protocol diag --trace-db "$work/clean.csv" \
    --no-stamps)
  same_text "serial, Ctrl-C: exit status" 130 "$status"
  same_file "serial" "$work/clean.want" "$work/serial.txt"
  # (bytes that wait for the rest of their frame may be said to)
  same_text "serial: the summary" "$(tail -n 1 "$work/clean.err" | sed 's/, [0-9]* diagnostics//')" \
    "$(tail -n 1 "$work/serial.err" | sed 's/, [0-9]* diagnostics//')"
}

install_section() {
  local prefix=$work/prefix status
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    fail "cmake --install"
    cat "$work/install.log"
  }
  [[ -f $prefix/include/portlog.h ]] || fail "install: no header"
  [[ -f $prefix/lib/python/portlog/__init__.py ]] || fail "install: no Python package"
  [[ -e $prefix/lib/python/portlog/__pycache__ ]] && fail "install: Python caches installed"
  if ((${#emulator[@]})); then
    [[ -f $prefix/bin/portlog.dll ]] || fail "install: no DLL beside the tool"
    local lib
    for lib in libportlog.dll.a portlog.lib portlog.def; do
      [[ -f $prefix/lib/$lib ]] || fail "install: no lib/$lib"
    done
    same_text "installed tool" "portlog 1.0.1" "$("${emulator[@]}" "$prefix/bin/portlog.exe" --version)"
    return
  fi
  [[ -f $prefix/lib/libportlog.so ]] || fail "install: no library"
  same_text "installed tool" "portlog 1.0.1" "$(env -u LD_LIBRARY_PATH "$prefix/bin/portlog" --version)"
  local rpath
  for rpath in "$prefix/bin/portlog" "$tool"; do
    same_text "$rpath: its rpath" "\$ORIGIN:\$ORIGIN/../lib" \
      "$(readelf -d "$rpath" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')"
  done
  # The built tool and library, moved together, still find each other.
  mkdir -p "$work/moved" && cp "$tool" "$(dirname "$tool")/libportlog.so" "$work/moved/"
  same_text "moved tool" "portlog 1.0.1" "$(env -u LD_LIBRARY_PATH "$work/moved/portlog" --version)"
  if [[ -x /usr/bin/python3 && -z ${PORTLOG_SANITIZED:-} ]]; then
    same_text "installed Python package" 0xBB3D "$(PYTHONPATH=$prefix/lib/python \
      PORTLOG_LIBRARY=$prefix/lib/libportlog.so /usr/bin/python3 -B -c \
      'import portlog; print("0x%04X" % portlog.crc16(b"123456789"))')"
  fi
}

case $section in
  decode | chunks | samples | blocks | errors | writes | live | terminal | install) "${section}_section" ;;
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
