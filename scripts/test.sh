#!/bin/sh
# Builds everything and runs every test (first, that the C and C++ sources
# are as clang-format writes them):
#   1. the Linux build and its tests, the stack bound again at -O2 and the
#      kernel units' symbols at -O0; the Python package's tests on
#      Debian's packages and on today's pinned releases in a venv (pip
#      builds the package), its manylinux wheel in a fresh venv, and the
#      chart's tests; the charts checked in Chromium through puppeteer-core
#      (installed with npm into tests/browser);
#   1a. the Rust crate (golden files bit for bit, clippy, doc, fmt) and the
#      polars plugin's wheel and tests (scripts/test-rust.sh);
#   1b. the WebAssembly build (with and without SIMD128), the npm package in
#      js/ and the explorer page, in Node and headless Chromium, bit for bit
#      against the native build (scripts/test-js.sh);
#   2. Teskorin.dll and TeskorinExtended.dll for 32- and 64-bit Windows
#      under Wine, compared with the Linux results (32-bit natively, or under
#      qemu-i386 where the kernel runs no 32-bit programs:
#      scripts/test-windows.sh);
#   3. the 64-bit ARM build under qemu-aarch64, compared with them too;
#   4. the R package, built and checked with R CMD check, its tests included;
#   5. the tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
#      and the many-threads test under ThreadSanitizer;
#   6. bounded libFuzzer runs (TESKORIN_FUZZ_SECONDS each, default 60): every
#      path of the library, the filtered path of every kernel, the tool's
#      input side, the chart writer.
set -eu
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages $BUILD_PACKAGES $FORMAT_PACKAGES $WINDOWS_PACKAGES $ARM_PACKAGES $SANITIZER_PACKAGES $PYTHON_PACKAGES
need_wine
need_packages_alone $R_PACKAGES
# npm drives the browser test; the machine's Node.js usually brings it.
command -v npm >/dev/null 2>&1 || need_packages nodejs npm
jobs=$(nproc)

echo "== Format: every C and C++ file as clang-format writes it (.clang-format)"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "formatted"

echo "== Linux"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The R package compiles the library at R's -O2, and a Debug build inlines
# nothing: the stack bound and the kernels' symbols are held there too.
echo "== Stack at -O2, kernel symbols at -O0"
cmake -S . -B build-o2 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESKORIN_BUILD_TOOLS=OFF \
    -DTESKORIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-o2 -j"$jobs" --target teskorin_tests
./build-o2/tests/teskorin_tests --gtest_filter='*Stack*' --gtest_brief=1
sh tests/check_kernel_symbols.sh nm build-o2/CMakeFiles/teskorin_core.dir/src/kernels/*.o
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DTESKORIN_BUILD_TOOLS=OFF \
    -DTESKORIN_BUILD_BENCH=OFF -DTESKORIN_BUILD_TESTS=OFF >/dev/null
cmake --build build-debug -j"$jobs" --target teskorin_core
sh tests/check_kernel_symbols.sh nm build-debug/CMakeFiles/teskorin_core.dir/src/kernels/*.o

echo "== Python package on two stacks and its wheel, and the chart rendered in Chromium"
./scripts/test-python.sh

echo "== Rust crate and polars plugin"
./scripts/test-rust.sh

echo "== The charts in Chromium, through puppeteer-core"
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
node tests/browser/chart_test.mjs build/tools/teskorin examples/daily-bars.csv build/browser

echo "== WebAssembly: the library, the npm package and the explorer, in Node and Chromium"
./scripts/test-js.sh

echo "== Windows, under Wine"
./build/tests/teskorin_vectors build/vectors.bin examples/daily-bars.csv
./build/tests/teskorin_extended_vectors build/extended-vectors.bin examples/daily-bars.csv
./scripts/test-windows.sh build/vectors.bin build/extended-vectors.bin

echo "== 64-bit ARM, under qemu-aarch64"
cmake -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
    -DTESKORIN_VECTORS="$PWD/build/vectors.bin" >/dev/null
cmake --build build-aarch64 -j"$jobs"
ctest --test-dir build-aarch64 --output-on-failure -j"$jobs"

echo "== R package"
./scripts/check-r-package.sh build-r

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESKORIN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESKORIN_SANITIZE=thread \
    -DTESKORIN_BUILD_TOOLS=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target teskorin_tests
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/teskorin_tests --gtest_filter='*ManyThreads*:*Panel*'

echo "== libFuzzer, ${TESKORIN_FUZZ_SECONDS:-60} s a target"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESKORIN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs"
# Each target starts from its own seed corpus: every path of the library, the
# filtered path on long series with bars on their thresholds, the tool's CSV
# and time reading, the chart writer parsed back as XML.
for pair in teskorin_fuzz:corpus teskorin_fuzz_filtered:corpus-filtered \
    teskorin_fuzz_csv:corpus-csv teskorin_fuzz_chart:corpus-chart; do
    target=${pair%%:*}
    corpus=build-fuzz/$target-corpus
    mkdir -p "$corpus"
    cp tests/fuzz/"${pair#*:}"/* "$corpus"/
    status=0
    ./build-fuzz/tests/fuzz/"$target" -max_total_time="${TESKORIN_FUZZ_SECONDS:-60}" \
        -artifact_prefix=build-fuzz/"$target"- -print_final_stats=1 "$corpus" \
        > build-fuzz/"$target".log 2>&1 || status=$?
    echo "$target:"
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' build-fuzz/"$target".log || true
    if [ "$status" -ne 0 ]; then
        echo "$target found a failure (exit $status); the crashing input is in build-fuzz/"
        tail -n 60 build-fuzz/"$target".log
        exit 1
    fi
done

# Last, how the 32-bit Windows tests ran and the Linux suite's summary once
# more, for whoever reads the end.
cat build-win-i686/how-32-bit-tests-ran.txt
ctest --test-dir build -j"$jobs" | tail -n 3
