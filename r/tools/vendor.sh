#!/bin/sh
# Copies the library's sources, its headers and list of units, the data files
# the package reads (the time-column names), the bundled sample, the example
# series, the expected outputs and the table of layouts the tests hold the
# order rule to from the checkout into the package, so that
# the package (and a tarball R CMD build makes of it) stands alone. Run from
# r/, by ./configure when the checkout is there.
set -eu
# TESKORIN_ROOT names the checkout when the package is a copy elsewhere.
root=${TESKORIN_ROOT:-..}
[ -d "$root/src/definition" ] || exit 0
rm -rf src/teskorin inst/extdata
mkdir -p src/teskorin/include src/teskorin/extended inst/extdata/golden
cp -R "$root/src/definition" "$root/src/kernels" "$root/src/dispatch" src/teskorin/
cp "$root/src/units.txt" src/teskorin/
# Both indicators in one pass: it needs only the definition and dispatch.
cp "$root/src/extended/candles.cpp" src/teskorin/extended/
cp "$root/include/teskorin.h" "$root/include/teskorin_extended.h" src/teskorin/include/
cp "$root/data/time-columns.txt" inst/extdata/
cp "$root/examples/daily-bars.csv" inst/extdata/
cp "$root/tests/data/example-series.csv" inst/extdata/
cp "$root/tests/golden/"*.csv inst/extdata/golden/
# The table of layouts every binding answers alike, for the tests.
mkdir -p inst/extdata/layouts
cp "$root/tests/data/layouts/layouts.tsv" "$root/tests/data/layouts/"*.csv inst/extdata/layouts/
