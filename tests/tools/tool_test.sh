#!/usr/bin/env bash
# tool_test.sh SECTION WORK_DIR TOOL UNZIP_CHECK TCP_SERVE SOURCE_DIR BUILD_DIR [EMULATOR...]
# Runs the portlog program end to end (under the emulator, e.g. Wine, when
# one is given) and compares what it writes with what is expected:
#   decode    the committed samples, text and jsonl, against expected/; the
#             summary, the exit statuses 0 and 3, and the output options
#   chunks    clean captures through standard input in odd chunk sizes
#   jobs      decode --jobs 2, 3 and 8 against --jobs 1, byte for byte: the
#             samples, a damaged capture, random bytes, a replayed capture
#   samples   make-sample gives the committed samples again
#   blocks    zip, unzip and crc16
#   errors    usage errors, unreadable files and bad catalogues
#   writes    writes that never destroy; failed writes; closed pipes
#   full      live files on a full disk (or over a file size limit)
#   live      TCP, two inputs at once, a growing file, a pipe, --save-raw,
#             Ctrl-C
#   capture   pcapng captures of live runs, read by capinfos and tshark when
#             they are installed, replayed byte for byte; SIGTERM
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

    # The report and the timeline, written whole by every build (the
    # sanitized ones too); the browser and trace tests look inside them.
    # shellcheck disable=SC2086
    portlog report --protocol "$p" $db "$samples/$p.bin" -o "$work/$p.html" \
      >"$work/$p.report-out" 2>/dev/null
    same_text "$p report: exit status" 0 "$?"
    same_text "$p report: what it says" \
      "$work/$p.html: $(summary_of "$p" | sed 's/^read [0-9]* bytes: \([0-9]*\) entries.*/\1/') entries, $(wc -c <"$work/$p.html") bytes" \
      "$(cat "$work/$p.report-out")"
    same_text "$p report: its end" "</html>" "$(tail -c 8 "$work/$p.html")"
    # shellcheck disable=SC2086
    portlog decode --protocol "$p" $db --format chrome-trace "$samples/$p.bin" \
      >"$work/$p.trace" 2>/dev/null
    same_text "$p chrome-trace: exit status" 0 "$?"
    same_text "$p chrome-trace: its end" "]" "$(tail -n 1 "$work/$p.trace")"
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

  # --verbose shows the diagnostics of bytes that wait for more too: a line
  # for each one the summary counts, where by default those are left out.
  portlog decode --protocol soc --verbose --no-stamps "$samples/soc.bin" >/dev/null \
    2>"$work/verbose.err"
  same_text "--verbose: every diagnostic" 54 "$(grep -c '^offset ' "$work/verbose.err")"
  same_text "--verbose: those that wait" 27 "$(grep -c '^offset [0-9]*: error! rx rest' "$work/verbose.err")"
  same_text "--verbose: the same summary" "$(summary_of soc)" "$(tail -n 1 "$work/verbose.err")"
  portlog decode --protocol soc --quiet --verbose "$samples/soc.bin" 2>"$work/both.err" >/dev/null
  same_text "--quiet --verbose: a usage error" 2 "$?"

  # Nothing decoded from bytes that are not empty: a warning and status 3.
  local warning="warning: no entry decoded — wrong --protocol, or a catalogue missing?"
  portlog decode --protocol soc "$samples/common.bin" >"$work/wrong.out" 2>"$work/wrong.err"
  same_text "wrong protocol: exit status" 3 "$?"
  same_text "wrong protocol: the warning last" "$warning" "$(tail -n 1 "$work/wrong.err")"
  head -c 3000 "$samples/soc.bin" | tr '\245' '\000' >"$work/noise"
  portlog decode --protocol soc --quiet "$work/noise" >"$work/noise.out" 2>"$work/noise.err"
  same_text "noise: exit status" 3 "$?"
  same_text "noise: summary and warning" \
    "read 3000 bytes: 0 entries, 0 rejects, 3000 bytes dropped (junk x1 3000 bytes), 1 diagnostics (waiting 1)
$warning" "$(cat "$work/noise.err")"
  # From 64 KiB on, under 10% of the bytes decoded does not look like the
  # protocol: the warning with the ledger's figures, and status 3.
  local bytes=50000000 decoded
  /usr/bin/python3 -c 'import random, sys; random.seed(26); sys.stdout.buffer.write(random.randbytes(int(sys.argv[1])))' \
    "$bytes" >"$work/random.bin"
  for p in common soc host diag; do
    db=$(catalogue_of "$p")
    # shellcheck disable=SC2086
    portlog decode --protocol "$p" $db --quiet "$work/random.bin" >/dev/null 2>"$work/random.err"
    same_text "random bytes as $p: exit status" 3 "$?"
    decoded=$(sed -n "s/^warning: this does not look like $p data: \([0-9]*\) of $bytes bytes decoded (under 10%) — wrong --protocol, or a catalogue missing?\$/\1/p" \
      "$work/random.err")
    [[ -n $decoded ]] && ((decoded * 10 < bytes)) ||
      fail "random bytes as $p: the warning: $(tail -n 1 "$work/random.err")"
    same_text "random bytes as $p: the summary, then the warning" 2 "$(wc -l <"$work/random.err")"
  done
  for _ in 1 2 3; do cat "$samples/host.bin"; done >"$work/host3.bin"
  portlog decode --protocol host --trace-db "$samples/host.csv" "$work/host3.bin" >/dev/null \
    2>"$work/host3.err"
  same_text "a capture of 64 KiB: exit status" 0 "$?"
  grep -q warning "$work/host3.err" && fail "a capture of 64 KiB: $(grep warning "$work/host3.err")"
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
  grep -q ' bytes dropped (truncated x1 94 bytes), ' "$work/cut.err" ||
    fail "cut capture: the summary does not count the truncated frame: $(tail -n 1 "$work/cut.err")"

  # Counts past 4 GiB: a start flag, 4 GiB and 96 bytes without a flag, two
  # flags and the common sample, through a pipe. The long frame is one
  # too-long drop of all its bytes, the sample decodes as alone, 4 GiB
  # further on, and nothing is left pending. The lines of the waiting class
  # (codes 3 and 6) depend on the reads and are left out. (Not under the
  # sanitizers, which take minutes over 4 GiB.)
  if [[ -z ${PORTLOG_SANITIZED:-} ]]; then
    local base=$(((1 << 32) + 99)) waiting='"code":[36],'
    { printf '\176' && head -c $(((1 << 32) + 96)) /dev/zero && printf '\176\176' &&
      cat "$samples/common.bin"; } | portlog decode --protocol common --format jsonl - \
      >"$work/long.jsonl" 2>"$work/long.err"
    # (A sample in 4 GiB is a tiny share of what was read: status 3, and the
    # warning after the summary.)
    same_text "past 4 GiB: exit status" 3 "$?"
    grep -Ev "$waiting" "$work/long.jsonl" >"$work/long.held"
    same_text "past 4 GiB: the long frame" \
      '{"kind":"diagnostic","offset":0,"code":5,"class":"loss","reason":"too-long","dropped":4294967394,"values":[4294967295],"text":"msg too long, 4294967394\r\n"}
{"kind":"diagnostic","offset":4294967394,"code":4,"class":"loss","reason":"flag","dropped":1,"values":[],"text":"2 flag\r\n"}' \
      "$(head -n 2 "$work/long.held")"
    grep -Ev "$waiting" "$expected/common.jsonl" |
      perl -pe "s/\"offset\":(\\d+)/'\"offset\":'.(\$1+$base)/e" >"$work/long.want"
    tail -n +3 "$work/long.held" >"$work/long.sample"
    same_file "past 4 GiB: the sample" "$work/long.want" "$work/long.sample"
    same_text "past 4 GiB: the summary" "read $((base + $(wc -c <"$samples/common.bin"))) bytes: \
386 entries (log 386), 22 rejects (misaligned x17 327 bytes, -4 x5 162 bytes), 4294967395 bytes \
dropped (flag x1 1 bytes, too-long x1 4294967394 bytes)" \
      "$(head -n 1 "$work/long.err" | sed 's/, [0-9]* diagnostics\( ([^)]*)\)\{0,1\}$//')"
  fi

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

jobs_section() {
  local p db input format jobs status want
  # Random bytes (Park and Miller's generator), and junk between two samples
  # longer than what a segment's guess of its state sees.
  awk 'BEGIN { x = 25; for (i = 0; i < 100000; i++) { x = (x * 16807) % 2147483647; printf "%c", x % 256 } }' \
    >"$work/random.bin"
  for p in common soc host diag; do
    db=$(catalogue_of "$p")
    { cat "$samples/$p.bin" && head -c 100000 /dev/zero && cat "$samples/$p.bin"; } >"$work/$p.junk"
    for input in "$samples/$p.bin" "$work/$p.junk" "$work/random.bin"; do
      for format in "text --verbose" "jsonl --diagnostics $work/diagnostics"; do
        # Reads of 1000 bytes, segments of 5 reads: several segments, cut
        # where the one reader's reads end.
        # shellcheck disable=SC2086
        portlog decode --protocol "$p" $db --no-stamps --chunk 1000 --format $format --jobs 1 \
          "$input" >"$work/one.out" 2>"$work/one.err"
        want=$?
        [[ -f $work/diagnostics ]] && mv "$work/diagnostics" "$work/one.diagnostics"
        for jobs in 2 3 8; do
          # shellcheck disable=SC2086
          portlog decode --protocol "$p" $db --no-stamps --chunk 1000 --format $format \
            --jobs "$jobs" --segment 5000 "$input" >"$work/many.out" 2>"$work/many.err"
          status=$?
          local what="$p, $(basename "$input"), ${format%% *}, --jobs $jobs"
          same_text "$what: exit status" "$want" "$status"
          same_file "$what: output" "$work/one.out" "$work/many.out"
          same_file "$what: standard error" "$work/one.err" "$work/many.err"
          [[ -f $work/diagnostics ]] &&
            same_file "$what: --diagnostics" "$work/one.diagnostics" "$work/diagnostics"
        done
        rm -f "$work/diagnostics" "$work/one.diagnostics"
      done
    done
  done
  # A capture, replayed with its reads, times and raw records' stamps.
  portlog decode --protocol host --trace-db "$samples/host.csv" --chunk 700 \
    --save-raw "$work/host.pcapng" "$work/host.junk" >/dev/null 2>&1
  portlog decode "$work/host.pcapng" --timestamps --jobs 1 >"$work/one.out" 2>"$work/one.err"
  portlog decode "$work/host.pcapng" --timestamps --jobs 3 --segment 4000 \
    >"$work/many.out" 2>"$work/many.err"
  same_file "replayed capture: output" "$work/one.out" "$work/many.out"
  same_file "replayed capture: standard error" "$work/one.err" "$work/many.err"
  expect_error 2 "portlog: --jobs takes a number of threads from 1 to 1024$see" \
    decode --protocol common --jobs 0
  expect_error 2 "portlog: --segment takes a number of bytes from 1 on$see" \
    decode --protocol common --segment x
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
  # The area grows with what the block gives: a gigabyte asked of a small
  # block is refused within 300 MB of address space (a sanitizer's or Wine's
  # own reservations do not fit in that).
  if ((${#emulator[@]} == 0)) && [[ -z ${PORTLOG_SANITIZED:-} ]]; then
    (ulimit -v 300000 && "$tool" unzip --size 1073741824 "$work/common.lz" "$work/wrong.back") \
      2>"$work/unzip.stderr"
    same_text "unzip --size 1 GiB: exit status" 1 "$?"
    same_text "unzip --size 1 GiB" \
      "portlog: $work/common.lz is not a block of 1073741824 bytes made by zip; $work/wrong.back not written" \
      "$(cat "$work/unzip.stderr")"
  fi
  same_text "unzip: nothing left of the refused outputs" "" "$(cd "$work" && ls | grep wrong.back)"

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
  expect_error 2 "portlog: --format takes text, jsonl or chrome-trace$see" decode --protocol common --format xml
  expect_error 2 "portlog: --format takes text, jsonl or chrome-trace$see" decode --protocol common --format=xml
  expect_error 2 "portlog: --format is given twice$see" \
    decode --protocol common --format text --format=jsonl
  expect_error 2 "portlog: report needs -o FILE.html$see" report --protocol common "$samples/common.bin"
  expect_error 2 "portlog: report needs --protocol common|soc|host|diag$see" report "$samples/common.bin" -o "$work/r.html"
  expect_error 2 "portlog: report needs a capture FILE$see" report --protocol common -o "$work/r.html"
  expect_error 2 "portlog: --input takes PROTOCOL:FILE with PROTOCOL common, soc, host or diag, not x.bin$see" \
    report --input x.bin -o "$work/r.html"
  expect_error 2 "portlog: --trace-db is for the host and diag protocols$see" \
    report --protocol common --trace-db "$samples/host.csv" "$samples/common.bin" -o "$work/r.html"
  expect_error 2 "portlog: -o and --output name one file: give one$see" \
    report --protocol common "$samples/common.bin" -o "$work/r.html" --output "$work/s.html"
  cp "$samples/common.bin" "$work/kept.bin"
  expect_error 2 "portlog: -o names the input $work/kept.bin$see" report --protocol common "$work/kept.bin" -o "$work/kept.bin"
  cmp -s "$samples/common.bin" "$work/kept.bin" || fail "report -o INPUT: the input changed"
  printf 'kept' >"$work/r.html"
  expect_error 2 "portlog: cannot read $missing: No such file or directory" \
    report --protocol common "$samples/common.bin" "$missing" -o "$work/r.html"
  same_text "report: a failed report leaves the file as it was" kept "$(cat "$work/r.html")"
  rm -f "$work/kept.bin" "$work/r.html"  # and nothing else: no unfinished report stays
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
  expect_error 2 "portlog: --save-raw keeps the bytes of one input; give one input, or a FILE.pcapng$see" \
    decode --input common:a --input soc:b --save-raw "$work/raw"
  expect_error 2 "portlog: a TCP source is HOST:PORT, not localhost$see" decode --protocol common --tcp localhost
  expect_error 2 "portlog: a TCP source is HOST:PORT, not :5000$see" decode --input common:tcp::5000
  expect_error 2 "portlog: the port 99999 of 127.0.0.1:99999 is not from 1 to 65535$see" \
    decode --protocol common --tcp 127.0.0.1:99999
  expect_error 2 "portlog: the port 0 of 127.0.0.1:0 is not from 1 to 65535$see" \
    decode --input common:tcp:127.0.0.1:0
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
  # Standard output joins the checks when it is a regular file.
  local stdout_cases=(
    "--diagnostics and standard output name the same file|$work/d.txt|common --diagnostics $work/d.txt $input"
    "--save-raw and standard output name the same file|$work/raw-link|common --save-raw $work/raw $input"
    "standard output names the input $input|$work/hard-link.bin|common $input"
    "standard output names the catalogue $work/cat.csv|$work/cat.csv|host --trace-db $work/cat.csv $input"
  )
  local case message target args
  : >"$work/raw" && ln "$work/raw" "$work/raw-link"
  for case in "${stdout_cases[@]}"; do
    IFS='|' read -r message target args <<<"$case"
    # shellcheck disable=SC2086
    portlog decode --protocol $args >>"$target" 2>"$work/err"
    same_text "stdout onto $target: exit status" 2 "$?"
    same_text "stdout onto $target" "portlog: $message$see" "$(cat "$work/err")"
  done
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

  # A replaced file keeps its permissions, owner and group; one of several
  # names is written over in place once the new file is complete, so that
  # every name sees it (Windows keeps what it keeps by replacing).
  if ((${#emulator[@]} == 0)); then
    echo old >"$work/secret.lz" && chmod 600 "$work/secret.lz"
    portlog zip "$input" "$work/secret.lz" >/dev/null
    same_text "zip onto a 0600 file" 600 "$(stat -c %a "$work/secret.lz")"
    echo old >"$work/shared.bin" && chmod 664 "$work/shared.bin"
    local owner
    owner=$(id -u):$(id -g)
    if ((EUID == 0)); then
      owner=1234:5678
      chown "$owner" "$work/shared.bin"
    fi
    portlog unzip --size 24771 "$work/secret.lz" "$work/shared.bin"
    same_file "unzip onto a 0664 file" "$input" "$work/shared.bin"
    same_text "unzip onto a 0664 file: its mode, owner and group" "664 $owner" \
      "$(stat -c '%a %u:%g' "$work/shared.bin")"
    same_text "nothing left beside the replaced files" "secret.lz shared.bin" \
      "$(cd "$work" && echo secret* shared*)"
  fi
  echo old >"$work/named.bin" && chmod 640 "$work/named.bin" && ln "$work/named.bin" "$work/other-name.bin"
  local inode
  inode=$(stat -c %i "$work/named.bin")
  portlog make-sample --protocol soc "$work/named.bin"
  same_text "make-sample onto a file of two names: exit status" 0 "$?"
  same_file "make-sample onto a file of two names" "$samples/soc.bin" "$work/named.bin"
  same_file "make-sample onto a file of two names: the other" "$samples/soc.bin" "$work/other-name.bin"
  same_text "make-sample onto a file of two names: the same file" "$inode 2 640" \
    "$(stat -c '%i %h %a' "$work/named.bin")"
  same_text "make-sample onto a file of two names: nothing left beside" "named.bin" \
    "$(cd "$work" && echo named*)"

  # A FIFO is written as it is (Windows has no FIFOs among its files); one
  # without a reader is waited for, and said so once.
  if ((${#emulator[@]} == 0)) && mkfifo "$work/fifo"; then
    timeout 60 "$tool" make-sample --protocol soc "$work/fifo" 2>"$work/fifo.err" &
    local pid=$!
    wait_for 60 test -s "$work/fifo.err" || fail "make-sample into a FIFO without reader: nothing said"
    timeout 60 cat "$work/fifo" >"$work/from-fifo"
    wait "$pid"
    same_text "make-sample into a FIFO: exit status" 0 "$?"
    same_text "make-sample into a FIFO: said once" "portlog: waiting for a reader of $work/fifo" \
      "$(cat "$work/fifo.err")"
    same_file "make-sample into a FIFO" "$samples/soc.bin" "$work/from-fifo"
    [[ -p $work/fifo ]] || fail "the FIFO is not a FIFO any more"
    # --save-raw too; a reader that goes stops that file, and decoding goes
    # on (more than a pipe holds, so that the writer sees the reader go).
    for _ in $(seq 10); do cat "$input"; done >"$work/ten.bin"
    timeout 60 "$tool" decode --protocol common --save-raw "$work/fifo" "$work/ten.bin" \
      >"$work/fifo.out" 2>"$work/raw-fifo.err" &
    pid=$!
    wait_for 60 test -s "$work/raw-fifo.err" || fail "--save-raw into a FIFO without reader: nothing said"
    timeout 60 head -c 10 "$work/fifo" >"$work/fifo.head"
    wait "$pid"
    same_text "--save-raw into a FIFO that goes: exit status" 2 "$?"
    same_text "--save-raw into a FIFO: said first" "portlog: waiting for a reader of $work/fifo" \
      "$(head -n 1 "$work/raw-fifo.err")"
    same_text "--save-raw into a FIFO that goes: the warning" \
      "portlog: cannot write $work/fifo: Broken pipe; it is written no more" \
      "$(grep -F "cannot write" "$work/raw-fifo.err")"
    same_file "--save-raw into a FIFO that goes: its first bytes" <(head -c 10 "$input") "$work/fifo.head"
    same_text "--save-raw into a FIFO that goes: the entries" "$((10 * $(wc -l <"$expected/common.txt")))" \
      "$(wc -l <"$work/fifo.out")"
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
    # Standard error that cannot be written fails the run; the output is whole.
    portlog decode --protocol common "$input" >"$work/out" 2>/dev/full
    same_text "decode 2>/dev/full: exit status" 2 "$?"
    same_file "decode 2>/dev/full: the entries" "$expected/common.txt" "$work/out"
    portlog decode --protocol common --diagnostics "$work/d.txt" "$input" >/dev/null 2>/dev/full
    same_text "decode --diagnostics 2>/dev/full (the summary): exit status" 2 "$?"
    same_file "decode --diagnostics 2>/dev/full" "$expected/common.diagnostics" "$work/d.txt"
    portlog --help >/dev/full 2>"$work/err"
    same_text "--help >/dev/full: exit status" 2 "$?"
    same_text "--help >/dev/full" "portlog: cannot write standard output: $full" "$(cat "$work/err")"
  fi
  # Devices named by their path (Windows has none of these).
  if [[ -c /dev/full ]] && ((${#emulator[@]} == 0)); then
    # A live file that cannot be written is said once, and the run goes on.
    portlog decode --protocol common --verbose --diagnostics /dev/full "$input" >"$work/out" \
      2>"$work/err"
    same_text "--diagnostics /dev/full: exit status" 2 "$?"
    same_text "--diagnostics /dev/full: the warning, then the summary" \
      "portlog: cannot write /dev/full: $full; it is written no more
$(summary_of common)" "$(cat "$work/err")"
    same_file "--diagnostics /dev/full: the entries" "$expected/common.txt" "$work/out"
    ln -s /dev/full "$work/full-link"
    expect_error 2 "portlog: cannot write $work/full-link: $full" \
      make-sample --protocol host --trace-db "$work/x.csv" "$work/full-link"
    expect_error 2 "portlog: cannot write $work/full-link: $full" zip "$input" "$work/full-link"
    [[ -L $work/full-link && -c /dev/full ]] || fail "a failed write removed the link or the device"
    [[ -e $work/x.csv ]] && fail "make-sample wrote the catalogue of a failed sample"
  fi

  # A closed standard error fails the run, and no file takes its place.
  if ((${#emulator[@]} == 0)); then
    portlog decode --protocol common --diagnostics "$work/d.txt" "$input" >/dev/null 2>&-
    same_text "decode 2>&-: exit status" 2 "$?"
    same_file "decode 2>&-: the diagnostics file" "$expected/common.diagnostics" "$work/d.txt"
  fi

  # A closed pipe ends the run quietly.
  for _ in 1 2 3 4 5 6 7 8; do cat "$input"; done >"$work/big.bin"
  portlog decode --protocol common --format jsonl "$work/big.bin" 2>"$work/err" | head -n 1 >/dev/null
  same_text "a closed pipe: exit status" 0 "${PIPESTATUS[0]}"
  same_text "a closed pipe: nothing said" "" "$(cat "$work/err")"
}

live_section() {
  local status pid db=(--trace-db "$samples/host.csv")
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
  same_text "two inputs: a summary each" "[$host_name] $(summary_of host | sed 's/, [0-9]* diagnostics\( ([^)]*)\)\{0,1\}//')" \
    "$(grep -F "[$host_name] read " "$work/two.err" | sed 's/, [0-9]* diagnostics\( ([^)]*)\)\{0,1\}//')"
  same_text "two inputs: a summary each" "[$diag_name] $(summary_of diag)" \
    "$(grep -F "[$diag_name] read " "$work/two.err")"
  wait

  # One input that cannot be opened ends none of the others: status 2.
  portlog decode "${db[@]}" --no-stamps --input common:tcp:127.0.0.1:1 \
    --input "host:$samples/host.bin" >"$work/one-failed.txt" 2>"$work/one-failed.err"
  same_text "one input refused: exit status" 2 "$?"
  same_text "one input refused: said first" \
    "portlog: cannot connect to 127.0.0.1:1: Connection refused" "$(head -n 1 "$work/one-failed.err")"
  sed 's/^[^]]*] //' "$work/one-failed.txt" >"$work/one-failed.host"
  same_file "one input refused: the other decoded" "$expected/host.txt" "$work/one-failed.host"

  # --reconnect: a server that closes and starts again on its port; each
  # connection is a stream of its own.
  head -c 9000 "$samples/host.bin" >"$work/first.bin"
  tail -c +9001 "$samples/host.bin" >"$work/second.bin"
  local p
  for p in first second; do
    portlog decode --protocol host "${db[@]}" --no-stamps "$work/$p.bin" >"$work/$p.want" 2>/dev/null
  done
  serve first "$work/first.bin"
  local server=$!
  timeout -s KILL 90 "${emulator[@]}" "$tool" decode --protocol host "${db[@]}" --no-stamps \
    --reconnect --tcp "127.0.0.1:$port_first" >"$work/again.txt" 2>"$work/again.err" &
  pid=$!
  wait_for 60 grep -q '^link disconnected' "$work/again.txt" || fail "--reconnect: no line for the loss"
  wait "$server"
  serve second "$work/second.bin" all "$port_first"
  wait_for 60 has_lines "$work/again.txt" $(($(wc -l <"$work/first.want") + $(wc -l <"$work/second.want") + 3)) ||
    fail "--reconnect: the second connection not decoded"
  kill -INT "$pid"
  wait "$pid"
  same_text "--reconnect, Ctrl-C: exit status" 130 "$?"
  { cat "$work/first.want" && echo "link disconnected: end of input" && echo "link reconnected" &&
    cat "$work/second.want" && echo "link disconnected: end of input"; } >"$work/again.want"
  same_file "--reconnect" "$work/again.want" "$work/again.txt"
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
  pid=$!
  exec 3>"$work/pipe"
  cat "$work/clean.head" >&3
  wait_for 60 has_lines "$work/pipe.txt" 10 || fail "pipe: no line before the input ended"
  cat "$work/clean.tail" >&3
  exec 3>&-
  wait "$pid"
  same_text "pipe: exit status" 0 "$?"
  same_file "pipe" "$work/clean.want" "$work/pipe.txt"

  # A growing file, followed; Ctrl-C ends the run with the summary. The
  # capture is written under its own name as the bytes come.
  cp "$work/clean.head" "$work/growing.bin"
  timeout -s KILL 90 "${emulator[@]}" "$tool" decode --protocol common --follow "$work/growing.bin" \
    --save-raw "$work/follow.raw" >"$work/follow.txt" 2>"$work/follow.err" &
  pid=$!
  wait_for 60 has_lines "$work/follow.txt" 10 || fail "--follow: no line from the file's start"
  wait_for 60 cmp -s "$work/clean.head" "$work/follow.raw" ||
    fail "--follow --save-raw: the capture not written as the bytes came"
  cat "$work/clean.tail" >>"$work/growing.bin"
  wait_for 60 has_lines "$work/follow.txt" "$lines" || fail "--follow: the file's growth not decoded"
  kill -INT "$pid"
  wait "$pid"
  same_text "--follow, Ctrl-C: exit status" 130 "$?"
  same_file "--follow" "$work/clean.want" "$work/follow.txt"
  same_file "--follow --save-raw" "$work/clean.bin" "$work/follow.raw"
  same_text "--follow --save-raw: no other file" "follow.raw" "$(cd "$work" && echo follow.raw*)"
  same_text "--follow, Ctrl-C: the summary" \
    "read $(wc -c <"$work/clean.bin") bytes: $lines entries (log $lines), 0 rejects, 0 bytes dropped" \
    "$(tail -n 1 "$work/follow.err" | sed 's/, [0-9]* diagnostics\( ([^)]*)\)\{0,1\}$//')"

  # --follow waits for a path that does not exist yet, reads a file that
  # shrinks again from its start, and follows its path to a new file; each
  # is a stream of its own.
  head -c 5000 "$work/clean.bin" >"$work/f1.bin"
  tail -c +5001 "$work/clean.bin" | head -c 6000 >"$work/f2.bin"
  tail -c +11001 "$work/clean.bin" >"$work/f3.bin"
  local f
  for f in f1 f2 f3; do
    portlog decode --protocol common "$work/$f.bin" >"$work/$f.want" 2>/dev/null
  done
  rm -f "$work/later.bin" "$work/later.old"
  timeout -s KILL 90 "${emulator[@]}" "$tool" decode --protocol common --follow "$work/later.bin" \
    >"$work/later.txt" 2>"$work/later.err" &
  pid=$!
  cp "$work/f1.bin" "$work/later.bin"
  wait_for 60 has_lines "$work/later.txt" "$(wc -l <"$work/f1.want")" || fail "--follow: a path made later not read"
  : >"$work/later.bin"
  wait_for 60 grep -q '^link truncated' "$work/later.txt" || fail "--follow: no line for the truncation"
  cat "$work/f2.bin" >>"$work/later.bin"
  mv "$work/later.bin" "$work/later.old"
  cp "$work/f3.bin" "$work/later.new" && mv "$work/later.new" "$work/later.bin"
  wait_for 60 grep -q '^link rotated' "$work/later.txt" || fail "--follow: no line for the new file"
  wait_for 60 has_lines "$work/later.txt" $(($(cat "$work"/f?.want | wc -l) + 2)) ||
    fail "--follow: the new file not read"
  kill -INT "$pid"
  wait "$pid"
  same_text "--follow of a path made later, Ctrl-C: exit status" 130 "$?"
  { cat "$work/f1.want" &&
    echo "link truncated: the file holds 0 bytes, 5000 were read: read again from its start" &&
    cat "$work/f2.want" && echo "link rotated" && cat "$work/f3.want"; } >"$work/later.want"
  same_file "--follow: truncated and rotated" "$work/later.want" "$work/later.txt"
}

# readable_capture WHAT FILE INTERFACES: capinfos and tshark read FILE
# without a word on standard error (but tshark's note on running as root),
# and it has INTERFACES interfaces.
readable_capture() {
  command -v capinfos >/dev/null && command -v tshark >/dev/null || return 0
  capinfos "$2" >"$work/capinfos" 2>"$work/capinfos.err" || fail "$1: capinfos failed"
  same_text "$1: capinfos says nothing on standard error" "" "$(cat "$work/capinfos.err")"
  same_text "$1: interfaces" "Number of interfaces in file: $3" \
    "$(grep -o 'Number of interfaces in file: [0-9]*' "$work/capinfos")"
  tshark -r "$2" >"$work/tshark" 2>"$work/tshark.err" || fail "$1: tshark -r failed"
  same_text "$1: tshark says nothing on standard error" "" \
    "$(grep -v '^Running as user "root"' "$work/tshark.err")"
  grep -q 'Malformed' "$work/tshark" && fail "$1: tshark finds a malformed packet"
}

# replays_as WHAT CAPTURE LIVE_OUT LIVE_ERR OPTIONS...: decoding CAPTURE with
# OPTIONS prints what the live run printed, on both outputs, status 0.
replays_as() {
  local what=$1 capture=$2 out=$3 err=$4
  shift 4
  portlog decode "$capture" "$@" >"$work/replay.out" 2>"$work/replay.err"
  same_text "$what: replay's exit status" 0 "$?"
  same_file "$what: replayed output" "$out" "$work/replay.out"
  same_file "$what: replayed summary" "$err" "$work/replay.err"
}

capture_section() {
  local db=(--trace-db "$samples/diag.csv") status pid
  # A diag capture served in pieces of 1000 bytes: the live run's reads,
  # times, raw records' stamps and merge order come back exactly.
  serve diag "$samples/diag.bin"
  portlog decode --protocol diag "${db[@]}" --timestamps --tcp "127.0.0.1:$port_diag" \
    --save-raw "$work/diag.pcapng" >"$work/live.out" 2>"$work/live.err"
  same_text "tcp capture: exit status" 0 "$?"
  wait
  sed -E 's/^[^ ]+ //' "$work/live.out" | sed -E 's/raw [0-9]+\.[0-9]+ /raw 0.000000 /' \
    >"$work/live.lines"
  same_file "tcp capture: the live lines" "$expected/diag.txt" "$work/live.lines"
  readable_capture "tcp capture" "$work/diag.pcapng" 1
  replays_as "tcp capture" "$work/diag.pcapng" "$work/live.out" "$work/live.err" --timestamps
  # (the relative clock's start is recorded too)
  portlog decode "$work/diag.pcapng" --timestamps=relative --format jsonl >"$work/relative" 2>/dev/null
  grep -vqE '^\{"kind":"[a-z]+","received":[0-9]+\.[0-9]{6},"offset":' "$work/relative" &&
    fail "replay --timestamps=relative: an object without its seconds"

  # Two inputs, each with its catalogue: two interfaces, and again the same.
  serve two "$samples/host.bin"
  portlog decode --input "host:tcp:127.0.0.1:$port_two,trace-db=$samples/host.csv" \
    --input "diag:$samples/diag.bin,trace-db=$samples/diag.csv" --timestamps=relative \
    --format jsonl --save-raw "$work/two.pcapng" >"$work/two.out" 2>"$work/two.err"
  same_text "two inputs captured: exit status" 0 "$?"
  wait
  readable_capture "two inputs captured" "$work/two.pcapng" 2
  replays_as "two inputs captured" "$work/two.pcapng" "$work/two.out" "$work/two.err" \
    --timestamps=relative --format jsonl

  # Reads over what one block takes are split, and joined again.
  for _ in $(seq 12); do cat "$samples/diag.bin"; done >"$work/big.bin"
  portlog decode --protocol diag "${db[@]}" --no-stamps --chunk 1000000 --save-raw \
    "$work/big.pcapng" "$work/big.bin" >"$work/big.out" 2>"$work/big.err"
  same_text "split reads: exit status" 0 "$?"
  readable_capture "split reads" "$work/big.pcapng" 1
  replays_as "split reads" "$work/big.pcapng" "$work/big.out" "$work/big.err" --no-stamps

  # --protocol and --trace-db replace what the capture says, and say so.
  portlog decode "$work/diag.pcapng" --protocol soc >/dev/null 2>"$work/override.err"
  same_text "--protocol over a capture: exit status" 3 "$?"
  same_text "--protocol over a capture: said" \
    "portlog: --protocol soc replaces what $work/diag.pcapng records" \
    "$(head -n 1 "$work/override.err")"
  expect_error 2 "portlog: a capture is replayed read by read: --follow and --chunk do not apply$see" \
    decode "$work/diag.pcapng" --chunk 10

  # A capture cut inside a block: what is before the cut, then the error.
  head -c 20000 "$work/diag.pcapng" >"$work/cut.pcapng"
  portlog decode "$work/cut.pcapng" >"$work/cut.out" 2>"$work/cut.err"
  same_text "cut capture: exit status" 2 "$?"
  grep -q "^portlog: error while reading $work/cut.pcapng: at byte [0-9]*: the capture ends inside a block" \
    "$work/cut.err" || fail "cut capture: $(cat "$work/cut.err")"
  (($(wc -l <"$work/cut.out") > 100)) || fail "cut capture: the reads before the cut not decoded"

  # SIGTERM mid-capture: the summary, a capture valid under its own name,
  # 128 + 15.
  portlog make-sample --protocol common --no-damage --seed 7 "$work/clean.bin"
  cp "$work/clean.bin" "$work/growing.bin"
  timeout -s KILL 90 "${emulator[@]}" "$tool" decode --protocol common --follow \
    "$work/growing.bin" --save-raw "$work/term.pcapng" >"$work/term.out" 2>"$work/term.err" &
  pid=$!
  wait_for 60 has_lines "$work/term.out" 10 || fail "SIGTERM: no line decoded"
  if ((${#emulator[@]} == 0)); then
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    same_text "SIGTERM: exit status" 143 "$status"
    grep -q "^read $(wc -c <"$work/clean.bin") bytes: " "$work/term.err" ||
      fail "SIGTERM: no summary: $(cat "$work/term.err")"
    readable_capture "SIGTERM" "$work/term.pcapng" 1
    replays_as "SIGTERM" "$work/term.pcapng" "$work/term.out" "$work/term.err"
  else
    kill -INT "$pid"  # Wine turns it into Ctrl-C
    wait "$pid"
    same_text "Ctrl-C: exit status" 130 "$?"
    readable_capture "Ctrl-C" "$work/term.pcapng" 1
  fi
}

# cut_capture WHAT RAW INPUT CHUNK ERR REASON: RAW is the first whole reads
# of INPUT, as the warning in ERR says.
cut_capture() {
  local kept
  kept=$(sed -n "s|^portlog: cannot write $2: $6; it keeps its first \([0-9]*\) bytes, whole blocks only, and is written no more\$|\1|p" "$5")
  [[ -n $kept ]] || fail "$1: no warning: $(grep -F "cannot write" "$5")"
  same_text "$1: the bytes kept" "$kept" "$(wc -c <"$2")"
  same_text "$1: whole reads kept" 0 "$((kept % $4))"
  ((kept > 0)) || fail "$1: nothing kept"
  same_file "$1: the first bytes" <(head -c "$kept" "$3") "$2"
}

full_section() {
  local input=$work/big.bin
  for _ in $(seq 40); do cat "$samples/common.bin"; done >"$input"
  portlog decode --protocol common --chunk 1000 --verbose "$input" >"$work/want" \
    2>"$work/want.err"
  # A file size limit stands in for a full disk, for any user: live files
  # keep their whole blocks, the run goes on, and ends with status 2. (Not
  # for Windows: Wine's C library loses the error and the count of a write
  # over the limit.)
  ((${#emulator[@]})) || file_size_limit
  # A full disk, where a small one can be mounted (as root).
  local disk=$work/disk
  mkdir -p "$disk"
  if mount -t tmpfs -o size=256k portlog-test "$disk" 2>/dev/null; then
    trap 'umount "$disk" 2>/dev/null' EXIT
    portlog decode --protocol common --chunk 1000 --save-raw "$disk/x.raw" "$input" \
      >"$work/disk.out" 2>"$work/disk.err"
    same_text "a full disk: exit status" 2 "$?"
    same_file "a full disk: the entries" "$work/want" "$work/disk.out"
    cut_capture "a full disk" "$disk/x.raw" "$input" 1000 "$work/disk.err" "No space left on device"
    umount "$disk"
  else
    echo "full: a small disk cannot be mounted here: the file size limit stands in alone"
  fi
}

file_size_limit() {
  (
    trap '' XFSZ
    ulimit -f 200
    "${emulator[@]}" "$tool" decode --protocol common --chunk 1000 --verbose \
      --save-raw "$work/limited.raw" --diagnostics "$work/limited.diag" "$input" 2>"$work/limited.err"
  ) | cat >"$work/limited.out"
  same_text "a file size limit: exit status" 2 "${PIPESTATUS[0]}"
  same_file "a file size limit: the entries" "$work/want" "$work/limited.out"
  cut_capture "a file size limit" "$work/limited.raw" "$input" 1000 "$work/limited.err" "File too large"
  same_text "a file size limit: the summary last" "$(tail -n 1 "$work/want.err")" \
    "$(tail -n 1 "$work/limited.err")"
  # A capture cut there ends on a whole block: capinfos and tshark read it.
  (
    trap '' XFSZ
    ulimit -f 100
    "${emulator[@]}" "$tool" decode --protocol common --chunk 1000 \
      --save-raw "$work/limited.pcapng" "$input" 2>"$work/limited-pcapng.err"
  ) | cat >"$work/limited-pcapng.out"
  same_text "a capture and a file size limit: exit status" 2 "${PIPESTATUS[0]}"
  same_file "a capture and a file size limit: the entries" "$work/want" "$work/limited-pcapng.out"
  grep -q "^portlog: cannot write $work/limited.pcapng: File too large" "$work/limited-pcapng.err" ||
    fail "a capture and a file size limit: $(cat "$work/limited-pcapng.err")"
  readable_capture "a capture cut by a file size limit" "$work/limited.pcapng" 1
  (
    trap '' XFSZ
    ulimit -f 20
    "${emulator[@]}" "$tool" decode --protocol common --chunk 1000 --verbose \
      --diagnostics "$work/cut.diag" "$input" 2>"$work/cut.err"
  ) >/dev/null
  same_text "--diagnostics and a file size limit: exit status" 2 "$?"
  grep -q "^portlog: cannot write $work/cut.diag: File too large; it keeps its first [0-9]* bytes" \
    "$work/cut.err" || fail "--diagnostics and a file size limit: $(cat "$work/cut.err")"
  head -n "$(wc -l <"$work/cut.diag")" "$work/want.err" >"$work/cut.want"
  same_file "--diagnostics and a file size limit: whole lines" "$work/cut.want" "$work/cut.diag"
  (($(wc -l <"$work/cut.diag") > 100)) || fail "--diagnostics and a file size limit: few lines kept"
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
  # A sparse file far longer than a run reaches before Ctrl-C: with a job on
  # every core, 2 GiB of zeros were sometimes decoded whole before it came.
  truncate -s 256G "$work/zeros.bin"
  status=$(/usr/bin/python3 "$pty_run" terminal "$work/stopped" MiB "$tool" decode --protocol common \
    --quiet "$work/zeros.bin")
  same_text "bar, Ctrl-C: exit status" 130 "$status"
  grep -aPzq 'MiB\nread [0-9]+ bytes: 0 entries' "$work/stopped" ||
    fail "bar, Ctrl-C: the bar's line not ended before the summary"
  rm -f "$work/zeros.bin"

  expect_error 2 "portlog: cannot read /dev/null: not a serial port: Inappropriate ioctl for device" \
    decode --protocol common --serial /dev/null
  expect_error 2 "portlog: the baud rate 12345 is not one this system's serial ports take$see" \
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
  same_text "serial: the summary" "$(tail -n 1 "$work/clean.err" | sed 's/, [0-9]* diagnostics\( ([^)]*)\)\{0,1\}//')" \
    "$(tail -n 1 "$work/serial.err" | sed 's/, [0-9]* diagnostics\( ([^)]*)\)\{0,1\}//')"

  # An adapter unplugged and plugged in again behind a stable name: the run
  # goes on, saying so, and each part decodes as a stream of its own.
  head -c 12000 "$work/clean.bin" >"$work/part1.bin"
  tail -c +12001 "$work/clean.bin" >"$work/part2.bin"
  local p want1 want2
  for p in 1 2; do
    portlog decode --protocol diag --trace-db "$work/clean.csv" --no-stamps "$work/part$p.bin" \
      >"$work/part$p.want" 2>/dev/null
  done
  want1=$(wc -l <"$work/part1.want") want2=$(wc -l <"$work/part2.want")
  status=$(/usr/bin/python3 "$pty_run" reconnect "$work/by-id" "$work/part1.bin" "$work/part2.bin" \
    "$want1" "$((want1 + 2 + want2))" "$work/plugged.txt" "$work/plugged.err" "$tool" decode \
    --protocol diag --trace-db "$work/clean.csv" --no-stamps)
  same_text "serial reconnected, Ctrl-C: exit status" 130 "$status"
  grep -q '^link disconnected: ' "$work/plugged.txt" || fail "serial reconnected: no line for the loss"
  { cat "$work/part1.want" && grep '^link disconnected: ' "$work/plugged.txt" &&
    echo "link reconnected" && cat "$work/part2.want"; } >"$work/plugged.want"
  same_file "serial reconnected" "$work/plugged.want" "$work/plugged.txt"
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
  decode | chunks | jobs | samples | blocks | errors | writes | full | live | capture | terminal | install)
    "${section}_section"
    ;;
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
