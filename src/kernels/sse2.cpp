// Two lanes of SSE2, the x86 baseline (also on 32-bit).
#include <emmintrin.h>

#include "kernels/generic/define.h"

namespace teskorin {
namespace {
struct Sse2Vectors {
    typedef double D __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(8)));
    typedef F F2;
    static constexpr int W = 2;
    static constexpr int G = 8;
    static constexpr int Chains = 8;
    static constexpr Path ThisPath = Path::Sse2;
    static D Sqrt(D v) { return D(_mm_sqrt_pd(__m128d(v))); }
    static D Widen(F v) {
        double lanes;  // the two floats as one 64-bit load
        __builtin_memcpy(&lanes, &v, sizeof lanes);
        return D(_mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(lanes))));
    }
    static F Narrow(D v) {
        __m128 n = _mm_cvtpd_ps(__m128d(v));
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

TESKORIN_DEFINE_PATH(Sse2, Sse2Vectors)

}  // namespace teskorin
