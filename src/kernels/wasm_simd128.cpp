// Two lanes of WebAssembly SIMD128. No fused multiply-add: only relaxed
// SIMD has one, and its results depend on the engine.
#include <wasm_simd128.h>

#include "kernels/generic/define.h"

namespace teskorin {
namespace {
struct WasmSimd128Vectors {
    typedef double D __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(8)));
    typedef F F2;
    static constexpr int W = 2;
    static constexpr int G = 8;
    static constexpr int Chains = 8;
    static constexpr Path ThisPath = Path::WasmSimd128;
    static D Sqrt(D v) { return D(wasm_f64x2_sqrt(v128_t(v))); }
    static D Widen(F v) { return D(wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(&v))); }
    static F Narrow(D v) {
        v128_t n = wasm_f32x4_demote_f64x2_zero(v128_t(v));
        TESKORIN_OPAQUE(n);
        F f;
        __builtin_memcpy(&f, &n, sizeof f);
        return f;
    }
    static constexpr bool PairedFloats = false;
    static constexpr bool FloatFma = false;
    static D MulAdd(D a, D b, D c) { return a * b + c; }
};
}  // namespace

TESKORIN_DEFINE_PATH(WasmSimd128, WasmSimd128Vectors)

}  // namespace teskorin
