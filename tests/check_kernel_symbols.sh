#!/bin/sh
# The kernel units define nothing another unit could call but their entry
# points: each is built for its own instruction set, and a shared copy of
# anything else (an inline function the compiler did not inline) could be
# picked by the linker for a processor that lacks it. Only code counts:
# a Debug build also defines DW.ref.__gxx_personality_v0, a weak pointer
# to the C++ runtime's unwinding routine, which is data.
#   check_kernel_symbols.sh NM OBJECT...
# An OBJECT may be a ;-separated list, as CMake passes $<TARGET_OBJECTS>.
set -eu
nm="$1"
shift
status=0
checked=0
for argument in "$@"; do
    old_ifs=$IFS
    IFS=';'
    set -f
    for object in $argument; do
        IFS=$old_ifs
        case "$object" in */kernels/*) ;; *) continue ;; esac
        # nm's own failure (a missing object) must fail the check, not pass it.
        if ! symbols=$("$nm" -C --defined-only --extern-only "$object"); then
            echo "$nm could not read $object"
            status=1
            continue
        fi
        checked=$((checked + 1))
        others=$(printf '%s\n' "$symbols" | awk '$2 ~ /^[TtWwi]$/ { $1 = ""; $2 = ""; print }' |
            sed 's/^ *//' |
            grep -v -E '^teskorin::(Series|Window|Stream|ProbeBlock|ProbeCompose|ProbeFiltered)[A-Za-z0-9]+\(' ||
            true)
        if [ -n "$others" ]; then
            echo "$object defines more than its entry points:"
            printf '%s\n' "$others" | sed 's/^/  /'
            status=1
        fi
    done
    IFS=$old_ifs
    set +f
done
if [ $checked -eq 0 ]; then
    echo "no kernel object was checked"
    status=1
fi
[ $status -eq 0 ] && echo "kernel units define only their entry points ($checked objects)"
exit $status
