#!/bin/sh
# The kernel units define nothing another unit could call but their entry
# points: each is built for its own instruction set, and a shared copy of
# anything else (an inline function the compiler did not inline) could be
# picked by the linker for a processor that lacks it.
#   check_kernel_symbols.sh NM OBJECT...
set -eu
nm="$1"
shift
status=0
for object in "$@"; do
    case "$object" in */kernels/*) ;; *) continue ;; esac
    others=$("$nm" -C --defined-only --extern-only "$object" | awk '{ $1 = ""; $2 = ""; print }' |
        sed 's/^ *//' | grep -v -E '^teskorin::(Series|Window|ProbeBlock|ProbeCompose)[A-Za-z0-9]+\(' || true)
    if [ -n "$others" ]; then
        echo "$object defines more than its entry points:"
        printf '%s\n' "$others" | sed 's/^/  /'
        status=1
    fi
done
[ $status -eq 0 ] && echo "kernel units define only their entry points"
exit $status
