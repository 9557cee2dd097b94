#!/bin/sh
# Teskorin.dll's export table holds exactly CandleCode (ordinal 1) and
# CandleWeight (ordinal 2), and it imports only Windows' own DLLs.
set -eu
dll="$1"
objdump="${2:-objdump}"
dump=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print} on && !/^\t\[/ {on=0}')
expected=$(printf '\t[   0] CandleCode\n\t[   1] CandleWeight')
if [ "$exports" != "$expected" ]; then
  echo "unexpected export table:"; printf '%s\n' "$exports"; exit 1
fi
ordinals=$(printf '%s\n' "$dump" | awk '/Ordinal Base/ {print $NF; exit}')
[ "$ordinals" = "1" ] || { echo "ordinal base $ordinals, expected 1"; exit 1; }
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
for dll_name in $imports; do
  case "$dll_name" in
    kernel32.dll|msvcrt.dll|ntdll.dll|user32.dll|advapi32.dll|api-ms-win-*) ;;
    *) echo "imports a non-Windows DLL: $dll_name"; exit 1 ;;
  esac
done
echo "exports: CandleCode @1, CandleWeight @2; imports: $(echo $imports)"
