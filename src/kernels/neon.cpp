// Two lanes of Advanced SIMD (64-bit ARM), with fused multiply-add.
#include <arm_neon.h>

#include "kernels/generic/define.h"

namespace teskorin {
namespace {
struct NeonVectors {
    typedef double D __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(8)));
    typedef float F2 __attribute__((vector_size(16)));
    static constexpr int W = 2;
    static constexpr int G = 8;
    static constexpr int Chains = 8;
    static constexpr Path ThisPath = Path::Neon;
    static D Sqrt(D v) { return D(vsqrtq_f64(float64x2_t(v))); }
    static D Widen(F v) { return D(vcvt_f64_f32(float32x2_t(v))); }
    static F Narrow(D v) {
        float32x2_t rounded = vcvt_f32_f64(float64x2_t(v));
        TESKORIN_OPAQUE(rounded);
        return F(rounded);
    }
    static constexpr bool PairedFloats = true;
    static constexpr bool FloatFma = true;
    static F MulAddF(F a, F b, F c) {
        return F(vfma_f32(float32x2_t(c), float32x2_t(a), float32x2_t(b)));
    }
    static F2 MulAddF2(F2 a, F2 b, F2 c) {
        return F2(vfmaq_f32(float32x4_t(c), float32x4_t(a), float32x4_t(b)));
    }
    static D MulAdd(D a, D b, D c) {
        return D(vfmaq_f64(float64x2_t(c), float64x2_t(a), float64x2_t(b)));
    }
    static Double4 MulAdd4(Double4 a, Double4 b, Double4 c) {
        D half[3][2];
        std::memcpy(half[0], &a, sizeof a);
        std::memcpy(half[1], &b, sizeof b);
        std::memcpy(half[2], &c, sizeof c);
        const D low = MulAdd(half[0][0], half[1][0], half[2][0]);
        const D high = MulAdd(half[0][1], half[1][1], half[2][1]);
        Double4 r;
        std::memcpy(&r, &low, sizeof low);
        std::memcpy(reinterpret_cast<char*>(&r) + sizeof low, &high, sizeof high);
        return r;
    }
};
}  // namespace

TESKORIN_DEFINE_PATH(Neon, NeonVectors)

}  // namespace teskorin
