#!/bin/sh
# The JavaScript stage of the test command: the library compiled to
# WebAssembly with emscripten through the project's CMake (a module with the
# SIMD128 kernel and one without), the unit tests compiled to WebAssembly, the
# npm package in js/ and its types, the
# package packed and installed offline in an empty folder, the explorer page
# in headless Chromium, and every result held bit for bit to the native
# build's. Screenshots and the native helpers go to build/js-*.
set -eu
cd "$(dirname "$0")/.."
. scripts/need.sh
need_packages $BUILD_PACKAGES $JS_PACKAGES
# The machine's Node.js usually brings npm.
command -v npm >/dev/null 2>&1 || need_packages nodejs npm

# The native build the WebAssembly one is compared with: its vectors files,
# a helper that computes any series, and the tool whose messages the
# explorer must give.
native=build/js-native
cmake -S . -B $native -DTESKORIN_BUILD_BENCH=OFF >/dev/null
cmake --build $native -j4 --target teskorin_vectors teskorin_extended_vectors teskorin_tool teskorin_extended
$native/tests/teskorin_vectors $native/vectors.bin examples/daily-bars.csv
$native/tests/teskorin_extended_vectors $native/extended-vectors.bin examples/daily-bars.csv
cc -O2 -Wall -Iinclude js/test/native_candles.c -L$native -lteskorin-extended \
    -Wl,-rpath,"$PWD/$native" -o $native/native_candles

(cd js && npm ci --no-audit --no-fund)
BUILD_DIR="$PWD/build/wasm" sh js/scripts/build.sh
(cd js && npx tsc --noEmit -p .)

# The module for engines without SIMD must hold no SIMD instruction (else
# those engines refuse it whole), and the other must hold the kernel.
wasm-opt --mvp-features --enable-mutable-globals js/wasm/teskorin.wasm -o /dev/null
if wasm-opt --mvp-features --enable-mutable-globals js/wasm/teskorin-simd.wasm -o /dev/null 2>/dev/null; then
    echo "teskorin-simd.wasm validates without SIMD: no SIMD128 kernel in it"
    exit 1
fi

# The unit tests and the certificate check compiled to WebAssembly, run by
# Node on every path of the SIMD module, forced. Left out: a test that
# starts threads (this build has none), and those that need another
# rounding mode or flush-to-zero (WebAssembly has neither: fesetround
# fails, the arithmetic stays to nearest).
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
cmake -S . -B build/wasm/tests -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/wasm32-emscripten.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTESKORIN_BUILD_BENCH=OFF >/dev/null
cmake --build build/wasm/tests -j4 --target teskorin_tests teskorin_certificate_check
node build/wasm/tests/tests/teskorin_tests.js --gtest_brief=1 \
    --gtest_filter=-StreamState.PushesFromTwoThreadsAtOnceDoNoLastingDamage:*.StreamUnderEveryRoundingModeAndFlushToZero/*
node build/wasm/tests/tests/teskorin_certificate_check.js --gtest_brief=1 \
    --gtest_filter=-FilteredEnvironmentWindows.*:*FilteredEnvironment.CertifiesOnlyToNearestWithGradualUnderflow/*
sh tests/check_kernel_symbols.sh llvm-nm-14 build/wasm/tests/CMakeFiles/teskorin_core.dir/src/kernels/*.o
(cd js && TESKORIN_NATIVE_DIR="$PWD/../$native" TESKORIN_TOOL="$PWD/../$native/tools/teskorin" \
    TESKORIN_SCREENSHOTS="$PWD/../build/js-browser" node --test test/*.test.mjs test/browser/*.test.mjs)

# The packed package in an empty folder, installed without the network.
pack=$(mktemp -d)
trap 'rm -rf "$pack"' EXIT
(cd js && npm pack --pack-destination "$pack" >/dev/null)
cp js/scripts/pack-consumer.mjs "$pack/consumer.mjs"
(cd "$pack" && npm init -y >/dev/null && npm install --offline --no-audit --no-fund ./teskorin-*.tgz >/dev/null &&
    node consumer.mjs "$OLDPWD/tests/data/example-series.csv" "$OLDPWD/tests/golden/example-series.csv")
echo "WebAssembly modules: $(wc -c <js/wasm/teskorin-simd.wasm) bytes (SIMD128), $(wc -c <js/wasm/teskorin.wasm) bytes (without)"
