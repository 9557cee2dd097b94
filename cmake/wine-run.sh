#!/bin/sh
# Runs a Windows program under Wine with the given loader:
#   wine-run.sh LOADER PROGRAM [ARGS...]
# The `wine` script would start the 32-bit loader even for 64-bit programs,
# so each build names its own. Exits 77, which the tests count as skipped,
# where this machine cannot start the loader at all (a kernel that runs no
# 32-bit programs answers "Exec format error").
loader="$1"
shift
if ! "$loader" --version >/dev/null 2>&1; then
    echo "skipped: this machine cannot run $loader" >&2
    exit 77
fi
exec "$loader" "$@"
