// Every kernel this target builds, the most capable first (the order in
// which dispatch tries them), each with the processor features it needs:
// TESKORIN_KERNEL_PATHS(X) expands X(Name, features) once a kernel. The
// kernels' declarations (kernel.h, probes.h) and dispatch's table
// (dispatch/paths.cpp) are all expanded from it, so that a new kernel is
// its unit, its Path, its feature and one line here.
#pragma once

#if TESKORIN_TARGET_X86
#define TESKORIN_X86_PATHS(X) X(Avx512, FeatureAvx512) X(Avx2, FeatureAvx2) X(Sse2, FeatureSse2)
#else
#define TESKORIN_X86_PATHS(X)
#endif
#if TESKORIN_TARGET_AARCH64
#define TESKORIN_AARCH64_PATHS(X) X(Neon, FeatureNeon)
#else
#define TESKORIN_AARCH64_PATHS(X)
#endif
#if TESKORIN_TARGET_WASM_SIMD128
#define TESKORIN_WASM_PATHS(X) X(WasmSimd128, FeatureWasmSimd128)
#else
#define TESKORIN_WASM_PATHS(X)
#endif

// The portable kernel last: it runs everywhere.
#define TESKORIN_KERNEL_PATHS(X) \
    TESKORIN_X86_PATHS(X) TESKORIN_AARCH64_PATHS(X) TESKORIN_WASM_PATHS(X) X(Portable, 0)
