#!/bin/sh
# Builds the WebAssembly modules with the project's CMake and emscripten's
# toolchain, both ways (with the SIMD128 kernel, and without for engines
# lacking SIMD), and puts them where the package and the explorer page load
# them: wasm/ and explorer/. BUILD_DIR (default ../build/wasm) holds the builds.
set -eu
js=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$js/.." && pwd)
build=${BUILD_DIR:-$root/build/wasm}
# emscripten's JavaScript optimizer needs Debian's acorn, which a Node from
# elsewhere does not find by itself.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
for variant in simd baseline; do
    simd=ON
    [ "$variant" = baseline ] && simd=OFF
    cmake -S "$root" -B "$build/$variant" -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/wasm32-emscripten.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DTESKORIN_WASM_SIMD128=$simd \
        -DTESKORIN_BUILD_TESTS=OFF -DTESKORIN_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build/$variant" -j"${JOBS:-4}" --target teskorin_js_module teskorin_js_explorer
done
mkdir -p "$js/wasm"
cp "$build/simd/js/teskorin.wasm" "$js/wasm/teskorin-simd.wasm"
cp "$build/baseline/js/teskorin.wasm" "$js/wasm/teskorin.wasm"
cp "$build/simd/js/teskorin-explorer.js" "$js/explorer/teskorin-explorer-simd.js"
cp "$build/baseline/js/teskorin-explorer.js" "$js/explorer/teskorin-explorer.js"
# The bundled sample beside the page, and as a script: a page opened from a
# file:// URL may load scripts but not fetch files.
cp "$root/examples/daily-bars.csv" "$js/explorer/daily-bars.csv"
node -e 'const fs = require("fs");
fs.writeFileSync(process.argv[2], "// Made by scripts/build.sh from examples/daily-bars.csv.\n" +
  "window.TESKORIN_SAMPLE = " + JSON.stringify({ name: "daily-bars.csv", text: fs.readFileSync(process.argv[1], "utf8") }) + ";\n");' \
    "$root/examples/daily-bars.csv" "$js/explorer/sample.js"
# The package's decode, as a classic script's global.
{
    echo "// Made by scripts/build.sh from src/decode.js."
    echo "var TeskorinDecode = (() => {"
    sed 's/^export //' "$js/src/decode.js"
    echo "return { decode, label };"
    echo "})();"
} >"$js/explorer/decode.js"
ls -l "$js/wasm"
