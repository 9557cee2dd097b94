// Four lanes of AVX2 with FMA.
#include <immintrin.h>

#include "kernels/generic/define.h"

namespace teskorin {
namespace {
struct Avx2Vectors {
    typedef double D __attribute__((vector_size(32)));
    typedef float F __attribute__((vector_size(16)));
    typedef float F2 __attribute__((vector_size(32)));
    static constexpr int W = 4;
    static constexpr int G = 8;
    static constexpr int Chains = 8;
    static constexpr Path ThisPath = Path::Avx2;
    static D Sqrt(D v) { return D(_mm256_sqrt_pd(__m256d(v))); }
    static D Widen(F v) { return D(_mm256_cvtps_pd(__m128(v))); }
    static F Narrow(D v) {
        __m128 rounded = _mm256_cvtpd_ps(__m256d(v));
        TESKORIN_OPAQUE(rounded);
        return F(rounded);
    }
    static constexpr bool PairedFloats = true;
    static constexpr bool FloatFma = true;
    static F MulAddF(F a, F b, F c) { return F(_mm_fmadd_ps(__m128(a), __m128(b), __m128(c))); }
    static F2 MulAddF2(F2 a, F2 b, F2 c) {
        return F2(_mm256_fmadd_ps(__m256(a), __m256(b), __m256(c)));
    }
    static D MulAdd(D a, D b, D c) {
        return D(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c)));
    }
    static Double4 MulAdd4(Double4 a, Double4 b, Double4 c) {
        return Double4(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c)));
    }
};
}  // namespace

TESKORIN_DEFINE_PATH(Avx2, Avx2Vectors)

}  // namespace teskorin
