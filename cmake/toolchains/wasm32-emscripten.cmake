# WebAssembly with Debian's emscripten. TESKORIN_WASM_SIMD128=ON (the
# default) adds the SIMD128 kernel; OFF builds the module for engines
# without SIMD, which must not hold a single SIMD instruction to validate.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
if(NOT EMSCRIPTEN_ROOT_PATH AND EXISTS /usr/share/emscripten/emcc.py)
  set(EMSCRIPTEN_ROOT_PATH /usr/share/emscripten)
endif()
include(${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake)
