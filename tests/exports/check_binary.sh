#!/usr/bin/env bash
# check_binary.sh linux|windows BINARY EXPECTED_LIST
# Compares the binary's exported names with the expected list; for the DLL,
# also checks that it imports nothing but Windows system DLLs.
set -euo pipefail
kind=$1 binary=$2 expected=$3

case "$kind" in
  linux)
    actual=$(nm -D --defined-only "$binary" | awk '$2 ~ /^[TtWwDdBbRrVv]$/ {print $3}' | sort)
    ;;
  windows)
    dump=$(x86_64-w64-mingw32-objdump -p "$binary")
    actual=$(printf '%s\n' "$dump" |
      awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on {print $NF}' | sort)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    allowed="kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll"
    for dll in $imports; do
      case " $allowed " in
        *" $dll "*) ;;
        *) echo "imports a non-system DLL: $dll"; exit 1 ;;
      esac
    done
    ;;
  *) echo "usage: $0 linux|windows BINARY EXPECTED"; exit 2 ;;
esac

if ! diff <(sort "$expected") <(printf '%s\n' "$actual"); then
  echo "exported names differ from $expected (< expected, > actual)"
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) names"
