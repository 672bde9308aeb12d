#!/usr/bin/env bash
# check_binary.sh linux|windows BINARY EXPECTED_LIST
# Compares the binary's exported names with the expected list; for the DLL,
# also checks that it imports nothing but Windows system DLLs, and that the
# portlog.def and portlog.lib beside it name the same functions, the library
# in link.exe's short import format.
set -euo pipefail
kind=$1 binary=$2 expected=$3

# same_names WHAT NAMES: NAMES (one a line) are the expected list.
same_names() {
  if ! diff <(sort "$expected") <(printf '%s\n' "$2" | sort); then
    echo "$1 differ from $expected (< expected, > actual)"
    exit 1
  fi
}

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
    dir=$(dirname "$binary")
    same_names "names in portlog.def" "$(awk '/^EXPORTS/ {on=1; next} on {print $1}' "$dir/portlog.def")"
    # Each function a member of the short import format (Format:
    # COFF-import-file), imported by name from portlog.dll.
    members=$(llvm-readobj-14 "$dir/portlog.lib" | awk '
      /^File:/ {file=$2} /^Format:/ {format=$2} /^Name type:/ {type=$3}
      /^Symbol:/ && $2 !~ /^__imp_/ {print format, file, type, $2}')
    others=$(printf '%s\n' "$members" | awk '$1 != "COFF-import-file" || $2 != "portlog.dll" || $3 != "name"')
    [[ -z $others ]] || { echo "portlog.lib: members not imported by name from portlog.dll: $others"; exit 1; }
    same_names "functions in portlog.lib" "$(printf '%s\n' "$members" | awk '{print $4}')"
    echo "portlog.def and portlog.lib match"
    ;;
  *) echo "usage: $0 linux|windows BINARY EXPECTED"; exit 2 ;;
esac

same_names "exported names" "$actual"
echo "exports match: $(printf '%s\n' "$actual" | wc -l) names"
