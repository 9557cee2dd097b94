// Eight lanes of AVX-512.
// GCC 12's own intrinsics (sqrt, narrowing) trip its uninitialized-value
// warnings inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "kernels/generic/define.h"

namespace teskorin {
namespace {
struct Avx512Vectors {
    typedef double D __attribute__((vector_size(64)));
    typedef float F __attribute__((vector_size(32)));
    typedef float F2 __attribute__((vector_size(64)));
    static constexpr int W = 8;
    static constexpr int G = 8;
    // Twelve running averages (the three measures of four groups) with
    // their paired float sums fill 24 of the 32 registers; a loop of eight
    // is bound by the latency of a step. 5-10% faster on a long series.
    static constexpr int Chains = 12;
    static constexpr Path ThisPath = Path::Avx512;
    static D Sqrt(D v) { return D(_mm512_sqrt_pd(__m512d(v))); }
    static D Widen(F v) { return D(_mm512_cvtps_pd(__m256(v))); }
    static F Narrow(D v) {
        __m256 rounded = _mm512_cvtpd_ps(__m512d(v));
        TESKORIN_OPAQUE(rounded);
        return F(rounded);
    }
    static constexpr bool PairedFloats = true;
    static constexpr bool FloatFma = true;
    static F MulAddF(F a, F b, F c) { return F(_mm256_fmadd_ps(__m256(a), __m256(b), __m256(c))); }
    static F2 MulAddF2(F2 a, F2 b, F2 c) {
        return F2(_mm512_fmadd_ps(__m512(a), __m512(b), __m512(c)));
    }
    static D MulAdd(D a, D b, D c) {
        return D(_mm512_fmadd_pd(__m512d(a), __m512d(b), __m512d(c)));
    }
    static Double4 MulAdd4(Double4 a, Double4 b, Double4 c) {
        return Double4(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c)));
    }
};
}  // namespace

TESKORIN_DEFINE_PATH(Avx512, Avx512Vectors)

}  // namespace teskorin
