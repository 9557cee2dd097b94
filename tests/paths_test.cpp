// Every compiled block path against the one-bar-at-a-time reference, bit
// for bit: all six thresholds of every bar, and both indicators.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "fixtures.h"
#include "series_cases.h"
#include "implementations.h"
#include "indicators/classify.h"

namespace teskorin::test {
namespace {

class Paths : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        if (!GetParam().Available()) GTEST_SKIP() << GetParam().name << " is not available here";
    }
};

TEST_P(Paths, AllSixThresholdsMatchTheReference) {
    const BlockKernelFn kernel = KernelFor(GetParam().path);
    ASSERT_NE(kernel, nullptr);
    bool ranOnOneGrid = false, ranOffGrid = false;
    for (const SeriesCase& c : SeriesCases()) {
        SCOPED_TRACE(c.what);
        const Series s = c.make(55 + 2 * BlockBars + 13);
        const PriceSeries prices{s.open.data(), s.high.data(), s.low.data(), s.close.data()};
        for (int32_t first = WindowLength; first < int32_t(s.size()); first += BlockBars) {
            const int32_t n = std::min<int32_t>(BlockBars, int32_t(s.size()) - first);
            BlockResult block;
            BlockBands bands;
            ASSERT_EQ(int(kernel(prices, first, n, block, &bands)), int(GetParam().path));
            (block.onOneGrid ? ranOnOneGrid : ranOffGrid) = true;
            for (int32_t i = 0; i < n; ++i) {
                const CandleBands want = ComputeCandleBands(prices.open, prices.high, prices.low,
                                                            prices.close, first + i);
                const float got[6] = {bands.bodyLower[i], bands.bodyUpper[i],
                                      bands.upperShadowLower[i], bands.upperShadowUpper[i],
                                      bands.lowerShadowLower[i], bands.lowerShadowUpper[i]};
                const float expected[6] = {want.body.lower, want.body.upper,
                                           want.upperShadow.lower, want.upperShadow.upper,
                                           want.lowerShadow.lower, want.lowerShadow.upper};
                for (int t = 0; t < 6; ++t)
                    ASSERT_EQ(Bits(got[t]), Bits(expected[t])) << "bar " << first + i << " threshold " << t;
            }
        }
    }
    EXPECT_TRUE(ranOnOneGrid && ranOffGrid) << "both accumulations must be exercised";
}

// Every count up to a few vector widths past the warm-up, so that every
// lane position of a partial last group is the last bar once, and longer
// series that cross block boundaries; sentinels catch a write past count.
TEST_P(Paths, BothIndicatorsMatchTheReferenceAtEveryCount) {
    const Implementation reference = Implementations().front();
    constexpr float kSentinel = -4321.0f;
    for (const SeriesCase& c : SeriesCases()) {
        SCOPED_TRACE(c.what);
        const Series s = c.make(3 * BlockBars + 200);
        std::vector<int32_t> counts;
        for (int32_t count = 0; count <= WindowLength + 4 * MaxLanes + 3; ++count) counts.push_back(count);
        for (int32_t count : {WindowLength + BlockBars - 1, WindowLength + BlockBars,
                              WindowLength + BlockBars + 1, int32_t(s.size())})
            counts.push_back(count);
        for (int32_t count : counts) {
            for (bool weight : {false, true}) {
                std::vector<float> want(size_t(count) + 4, kSentinel), got(size_t(count) + 4, kSentinel);
                reference.Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, want.data());
                GetParam().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(), count, got.data());
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "count " << count << " index " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Paths, ::testing::ValuesIn(BlockPaths()),
                         [](const auto& info) { return info.param.name; });

// The fused multiply-add the kernels execute: the processor's instruction.
// (Some C libraries' fma is not correctly rounded, MinGW-w64's fmaf among
// them, so the library function would not show what the kernels do.)
#if defined(__x86_64__) || defined(__i386__)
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
    for (int i = 0; i < 200000; ++i) {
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
    for (int i = 0; i < 2000000; ++i) {
        float a = FromBits(uint32_t(rng())), b = FromBits(uint32_t(rng()));
        if (!std::isfinite(a) || !std::isfinite(b)) continue;
        if (i % 2) b = FromBits((Bits(a) & 0xFF800000u) + (uint32_t(rng()) & 0x0FFFFFFFu));  // near a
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
    for (int i = 0; i < 2000000; ++i) {
        const int unitExponent = int(rng() % 200) - 140;  // grid unit 2^unitExponent
        const double unit = std::ldexp(1.0, unitExponent);
        const float x = float(double(rng() & 0x7FFFFF) * unit);             // 23-bit multiples
        const double bound = 64.0 * double(0x7FFFFF) * double(0x7FFFFF);  // 64 max(x)^2 in units^2
        const float s = float(std::fmod(double(rng()) * double(rng()), bound) * unit * unit);
        if (!std::isfinite(x) || !std::isfinite(s)) continue;
        if (std::fmod(double(s), unit * unit) != 0.0) continue;  // s must sit on the grid too
        ASSERT_EQ(Bits(HardwareFma(x, x, s)), Bits(float(double(x) * double(x) + double(s))))
            << x << " " << s;
    }
}

}  // namespace
}  // namespace teskorin::test
