#!/usr/bin/env bash
# print_order_test.sh OBJDUMP BIN_DIR EMULATOR...
# Runs print_client, built on msvcrt.dll, on the Universal C Runtime and on no
# C runtime, and compares every byte it writes to standard output: the DLL's
# lines between the program's own, in the program's text or binary mode.
set -uo pipefail
objdump=$1 bin=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Text mode writes each \n as \r\n, the DLL's \r\n lines thus as \r\r\n.
text=$'client 1\r\nuis trace id num 0\r\r\nclient 2\r\ndll version V1.0.1\r\nclient 3\r\nquit\r\r\nclient 4\r\n'
binary=$'client 1\nuis trace id num 0\r\nclient 2\ndll version V1.0.1\nclient 3\nquit\r\nclient 4\n'

# imports CLIENT: the DLLs it imports, lower case, one line.
imports() {
  "$objdump" -p "$bin/portlog_client_$1.exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' '
}
# expect CLIENT ARGS WANT_STDOUT WANT_STDERR
expect() {
  local client=$1 args=$2 want=$3 want_err=$4 status
  # shellcheck disable=SC2086
  "${emulator[@]}" "$bin/portlog_client_$client.exe" $args >"$work/out" 2>"$work/err" </dev/null
  status=$?
  [[ $status == 0 ]] || fail "$client $args: exit status $status"
  cmp -s "$work/out" <(printf %s "$want") ||
    fail "$client $args: standard output $(od -c "$work/out" | head -12)"
  cmp -s "$work/err" <(printf %s "$want_err") ||
    fail "$client $args: standard error $(od -c "$work/err" | head -4)"
}

# Each client is built on the C runtime it is meant for.
[[ " $(imports msvcrt)" == *" msvcrt.dll "* ]] ||
  fail "the msvcrt client imports $(imports msvcrt)"
[[ $(imports ucrt) == *api-ms-win-crt-stdio-l1-1-0.dll* && $(imports ucrt) != *msvcrt* ]] ||
  fail "the UCRT client imports $(imports ucrt)"
[[ $(imports bare) == "kernel32.dll portlog.dll " ]] || fail "the bare client imports $(imports bare)"

for client in msvcrt ucrt; do
  expect "$client" "" "$text" ""
  expect "$client" binary "$binary" ""
  # A closed stdout takes the DLL's lines without harm.
  expect "$client" closed "" $'done\r\n'
done
# No C runtime: the DLL's lines go to the standard output handle as printed.
expect bare "" "$binary" ""

((failures == 0)) || { echo "print_order: $failures failures"; exit 1; }
echo "print_order: all passed"
