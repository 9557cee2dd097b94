#!/bin/sh
# Builds everything and runs every test: the Linux build, then Teskorin.dll
# for 32- and 64-bit Windows under Wine, compared with the Linux results.
set -eu
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages $BUILD_PACKAGES $WINDOWS_PACKAGES
need_wine
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

./build/tests/teskorin_vectors build/vectors.bin examples/daily-bars.csv
for arch in i686 x86_64; do
    cmake -S . -B "build-win-$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-w64-mingw32.cmake" \
        -DTESKORIN_VECTORS="$PWD/build/vectors.bin" >/dev/null
    cmake --build "build-win-$arch" -j"$jobs"
    ctest --test-dir "build-win-$arch" --output-on-failure -j"$jobs"
done
