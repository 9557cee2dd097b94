#!/bin/sh
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages $BUILD_PACKAGES
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
