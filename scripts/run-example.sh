#!/bin/sh
# Builds the library and the tool, then runs the tool on the bundled sample.
# Writes build/daily-bars-candles.csv and the chart of the last 120 bars,
# build/daily-bars-chart.svg, and prints the CSV's last lines.
set -eu
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages $BUILD_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target teskorin_tool
./build/tools/teskorin examples/daily-bars.csv --chart build/daily-bars-chart.svg \
    > build/daily-bars-candles.csv
echo "wrote build/daily-bars-chart.svg (open it in a browser)"
echo "wrote build/daily-bars-candles.csv ($(wc -l < build/daily-bars-candles.csv) lines); the last five:"
tail -n 5 build/daily-bars-candles.csv
