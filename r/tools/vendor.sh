#!/bin/sh
# Copies the library's sources, its header, the bundled sample and the
# expected outputs from the checkout into the package, so that the package
# (and a tarball R CMD build makes of it) stands alone. Run from r/, by
# ./configure when the checkout is there.
set -eu
# TESKORIN_ROOT names the checkout when the package is a copy elsewhere.
root=${TESKORIN_ROOT:-..}
[ -d "$root/src/definition" ] || exit 0
rm -rf src/teskorin inst/extdata
mkdir -p src/teskorin/include inst/extdata/golden
cp -R "$root/src/definition" "$root/src/kernels" "$root/src/dispatch" src/teskorin/
cp "$root/include/teskorin.h" src/teskorin/include/
cp "$root/examples/daily-bars.csv" inst/extdata/
cp "$root/tests/golden/"*.csv inst/extdata/golden/
