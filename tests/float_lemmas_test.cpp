// The IEEE facts the kernels' exact rewrites rest on, checked on the
// processor's own instructions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#if TESKORIN_TARGET_X86
#include <immintrin.h>
#endif

#include "fixtures.h"

namespace teskorin::test {
namespace {

// The fused multiply-add the kernels execute: the processor's instruction.
// (Some C libraries' fma is not correctly rounded, MinGW-w64's fmaf among
// them, so the library function would not show what the kernels do.)
#if TESKORIN_TARGET_X86
__attribute__((target("fma"))) double HardwareFma(double a, double b, double c) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}
__attribute__((target("fma"))) float HardwareFma(float a, float b, float c) {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}
bool HasHardwareFma() { return __builtin_cpu_supports("fma"); }
#else
double HardwareFma(double a, double b, double c) { return std::fma(a, b, c); }
float HardwareFma(float a, float b, float c) { return std::fma(a, b, c); }
bool HasHardwareFma() { return true; }
#endif

// The kernels fuse c * average + f * x into one multiply-add. That is exact
// only because c and the average are both floats: their product has at most
// 48 significant bits and so is exact in double, leaving one rounding either
// way. A product of two doubles would not be.
TEST(FusedMultiplyAdd, ExactForAProductOfTwoFloats) {
    if (!HasHardwareFma()) GTEST_SKIP() << "no FMA on this processor";
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> addend(-4.0, 4.0);
    size_t differsForDoubles = 0;
    for (int i = 0; i < 50000; ++i) {
        const float a = FromBits(0x3F000000u + (uint32_t(rng()) & 0x00FFFFFFu));  // [0.5, 2)
        const float b = FromBits(0x3E000000u + (uint32_t(rng()) & 0x01FFFFFFu));
        const double c = addend(rng);
        const volatile double product = double(a) * double(b);
        ASSERT_EQ(HardwareFma(double(a), double(b), c), product + c) << a << " " << b << " " << c;
        const double da = double(a) * (1.0 + 0x1p-40), db = double(b) * (1.0 - 0x1p-41);
        const volatile double wide = da * db;
        differsForDoubles += HardwareFma(da, db, c) != wide + c;
    }
    EXPECT_GT(differsForDoubles, 0u);  // the same rewrite on doubles would not be safe
}

// On one grid the kernels keep the sum in single precision. Rounding the
// double sum of two floats to float is the correctly rounded float sum,
// since 53 >= 2 * 24 + 2; checked here across every magnitude.
TEST(FloatRewrites, SumOfTwoFloatsRoundedTwiceIsTheFloatSum) {
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) {
        float a = FromBits(uint32_t(rng())), b = FromBits(uint32_t(rng()));
        if (!std::isfinite(a) || !std::isfinite(b)) continue;
        if (i % 2)
            b = FromBits((Bits(a) & 0xFF800000u) + (uint32_t(rng()) & 0x0FFFFFFFu));  // near a
        const volatile float single = a + b;
        ASSERT_EQ(Bits(float(double(a) + double(b))), Bits(single)) << a << " + " << b;
    }
}

// ... and the sum of squares in one float fused multiply-add: on one grid,
// x * x + s is a multiple of the grid's unit squared below 2^53 of them, so
// the double rounding of the definition is exact and one rounding remains.
TEST(FloatRewrites, SquareAddedOnOneGridRoundsOnce) {
    if (!HasHardwareFma()) GTEST_SKIP() << "no FMA on this processor";
    std::mt19937 rng(12);
    for (int i = 0; i < 200000; ++i) {
        const int unitExponent = int(rng() % 200) - 140;  // grid unit 2^unitExponent
        const double unit = std::ldexp(1.0, unitExponent);
        const float x = float(double(rng() & 0x7FFFFF) * unit);           // 23-bit multiples
        const double bound = 64.0 * double(0x7FFFFF) * double(0x7FFFFF);  // 64 max(x)^2 in units^2
        const float s = float(std::fmod(double(rng()) * double(rng()), bound) * unit * unit);
        if (!std::isfinite(x) || !std::isfinite(s)) continue;
        if (std::fmod(double(s), unit * unit) != 0.0) continue;  // s must sit on the grid too
        ASSERT_EQ(Bits(HardwareFma(x, x, s)), Bits(float(double(x) * double(x) + double(s))))
            << x << " " << s;
    }
}

// The kernels round their running values by Veltkamp's splitting: with
// t = v * (2^29 + 1), t - (t - v) is v rounded to 24 bits, to nearest, ties
// to even, which is double(float(v)) wherever that rounding lies in the
// normal single range. Checked on random doubles of every normal exponent
// and on exact ties of both parities; below the normal range it is not, which
// is why the kernels guard it.
double RoundBySplitting(double v) {
    volatile double scale = 536870913.0;  // 2^29 + 1, opaque so nothing folds
    const double t = v * scale;
    return t - (t - v);
}

TEST(FloatLemmas, RoundingBySplittingIsTheConversionsRoundTrip) {
    std::mt19937_64 rng(13);
    for (int i = 0; i < 300000; ++i) {
        const int exponent = int(rng() % 254) - 126;  // [-126, 127]
        uint64_t mantissa = rng() & 0xFFFFFFFFFFFFFull;
        if (i % 3 == 1) mantissa = (mantissa & ~0x1FFFFFFFull) | 0x10000000ull;  // a tie
        if (i % 3 == 2) mantissa |= 0x1FFFFFFFull;  // just below the next float up
        double v = std::ldexp(1.0 + double(mantissa) * 0x1p-52, exponent);
        if (rng() & 1) v = -v;
        if (std::fabs(v) >= 0x1p128 - 0x1p103) continue;  // rounds to infinity as a float
        ASSERT_EQ(RoundBySplitting(v), double(float(v))) << std::hexfloat << v;
    }
    EXPECT_EQ(RoundBySplitting(0.0), 0.0);
    // Below 2^-126 a float has fewer than 24 bits, splitting does not know.
    const double subnormal = 0x1.00001p-140;
    EXPECT_NE(RoundBySplitting(subnormal), double(float(subnormal)));
}

}  // namespace
}  // namespace teskorin::test
