#!/bin/sh
# A DLL's export table holds exactly the calls its header declares, each at
# the ordinal its .def fixes (from 1), and the DLL imports only Windows' own
# DLLs. Teskorin.dll and TeskorinExtended.dll alike.
#   check_dll_exports.sh DLL DEF HEADER [OBJDUMP]
set -eu
dll="$1"
def="$2"
header="$3"
objdump="${4:-objdump}"
dump=$("$objdump" -p "$dll")

# name ordinal, one a line, sorted by name: from the .def and from the DLL.
want=$(awk '$2 ~ /^@[0-9]+$/ {print $1, substr($2, 2)}' "$def" | sort)
declared=$(sed -n 's/.*TESKORIN_CALL[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*(.*/\1/p' "$header" | sort)
if [ "$(printf '%s\n' "$want" | awk '{print $1}')" != "$declared" ]; then
    echo "the .def and the header name different calls:"
    echo ".def:"; printf '%s\n' "$want" | awk '{print "  " $1}'
    echo "header:"; printf '%s\n' "$declared" | sed 's/^/  /'
    exit 1
fi
base=$(printf '%s\n' "$dump" | awk '/Ordinal Base/ {print $NF; exit}')
[ "$base" = "1" ] || { echo "ordinal base $base, expected 1"; exit 1; }
# The export address table lists "[ordinal - base] +base[ordinal] name".
got=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
    on && /^\t\[/ {gsub(/[][]/, " "); print $NF, $1 + 1; next} on {on=0}' | sort)
if [ "$got" != "$want" ]; then
    echo "export table (name ordinal):"; printf '%s\n' "$got"
    echo "expected:"; printf '%s\n' "$want"
    exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
for dll_name in $imports; do
    case "$dll_name" in
    kernel32.dll|msvcrt.dll|ntdll.dll|user32.dll|advapi32.dll|api-ms-win-*) ;;
    *) echo "imports a non-Windows DLL: $dll_name"; exit 1 ;;
    esac
done
echo "exports: $(printf '%s\n' "$want" | sort -k2n | awk '{printf "%s%s @%s", sep, $1, $2; sep=", "}'); imports: $(echo $imports)"
