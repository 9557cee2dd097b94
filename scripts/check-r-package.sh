#!/bin/sh
# Builds the R package in r/ into a source tarball and checks it as CRAN's
# tools would (R CMD check, tests and examples included, no PDF manual).
# Fails on any error or warning.
#   check-r-package.sh WORK_DIR
set -eu
cd "$(dirname "$0")/.."
root="$PWD"
work="$1"
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# A copy of the package with the library's sources vendored into it: the
# checkout stays as it was.
cp -R r "$work/teskorin"
(cd "$work/teskorin" && TESKORIN_ROOT="$root" sh tools/vendor.sh)
# The tests hold the package to the table of layouts; here it must be there.
[ -f "$work/teskorin/inst/extdata/layouts/layouts.tsv" ] || {
    echo "check-r-package.sh: the table of layouts was not copied into the package" >&2
    exit 1
}
# No package repository is reachable: keep R CMD check from asking one.
printf 'options(repos = character(0))\n' > "$work/Rprofile"
cd "$work"
R_PROFILE_USER="$PWD/Rprofile" R CMD build "$work/teskorin"
R_PROFILE_USER="$PWD/Rprofile" R CMD check --no-manual teskorin_*.tar.gz > check.log 2>&1 || {
    cat check.log
    exit 1
}
grep -E '^\* checking tests' -A2 check.log
grep -E '\[ FAIL' teskorin.Rcheck/tests/testthat.Rout || true
if grep -q 'table of layouts was not copied' teskorin.Rcheck/tests/testthat.Rout; then
    echo "check-r-package.sh: the layouts test was skipped" >&2
    exit 1
fi
status=$(grep '^Status:' check.log)
echo "R CMD check: $status"
case "$status" in
    "Status: OK" | "Status: "*NOTE*) [ "${status#*WARNING}" = "$status" ] && [ "${status#*ERROR}" = "$status" ] ;;
    *) cat check.log; exit 1 ;;
esac
