// Every compiled block path against the one-bar-at-a-time reference, bit
// for bit: all six thresholds of every bar, and both indicators.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>

#include "fixtures.h"
#include "implementations.h"
#include "indicators/classify.h"

namespace teskorin::test {
namespace {

struct SeriesCase {
    const char* what;
    std::function<Series(size_t)> make;
};

Series Scaled(Series s, float factor, float offset = 0.0f) {
    for (auto* column : {&s.open, &s.high, &s.low, &s.close})
        for (float& v : *column) v = v * factor + offset;
    return s;
}

Series SameShape(size_t n, float body, float upper, float lower) {
    Series s(n);
    for (size_t k = 0; k < n; ++k) s.Set(k, 10, 10 + body + upper, 10 - lower, 10 + body);
    return s;
}

// Arbitrary finite floats from random bit patterns: every magnitude and
// sign at once, bars consistent or not.
Series RandomBits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Series s(n);
    auto draw = [&] {
        float v;
        do v = FromBits(uint32_t(rng())); while (!std::isfinite(v));
        return v;
    };
    for (size_t k = 0; k < n; ++k) s.Set(k, draw(), draw(), draw(), draw());
    return s;
}

// Bars near one price, drawn from a few ticks, so that dojis, missing
// shadows and windows with equal measures are common.
Series FewTicks(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> tick(0, 3);
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float o = 50 + 0.1f * float(tick(rng)), c = 50 + 0.1f * float(tick(rng));
        s.Set(k, o, std::max(o, c) + 0.1f * float(tick(rng) / 2), std::min(o, c) - 0.1f * float(tick(rng) / 2), c);
    }
    return s;
}

const std::vector<SeriesCase>& SeriesCases() {
    static const std::vector<SeriesCase> cases = {
        {"random walk on a 0.01 tick", [](size_t n) { return RandomWalk(n, 101); }},
        {"random walk, unrounded prices", [](size_t n) { return RandomWalk(n, 102, 0.0f); }},
        {"few ticks: dojis, missing shadows, equal measures", [](size_t n) { return FewTicks(n, 103); }},
        {"same shape, 0.1: variance just above zero", [](size_t n) { return SameShape(n, 0.1f, 0.1f, 0.1f); }},
        {"same shape, 0.3: variance rounding below zero", [](size_t n) { return SameShape(n, 0.3f, 0.3f, 0.3f); }},
        {"flat bars", [](size_t n) { return SameShape(n, 0, 0, 0); }},
        {"near the float maximum: squares overflow", [](size_t n) { return Scaled(RandomWalk(n, 104), 3e36f); }},
        {"large: 1e18", [](size_t n) { return Scaled(RandomWalk(n, 105, 0.0f), 1e18f); }},
        {"subnormal prices", [](size_t n) { return Scaled(RandomWalk(n, 106), 1e-42f); }},
        {"tiny: squares below the float range", [](size_t n) { return Scaled(RandomWalk(n, 107, 0.0f), 1e-25f); }},
        {"negative prices", [](size_t n) { return Scaled(RandomWalk(n, 108), 1.0f, -300.0f); }},
        {"random bit patterns", [](size_t n) { return RandomBits(n, 109); }},
        {"prices crossing zero: measures off any common 24-bit grid",
         [](size_t n) { return Scaled(RandomWalk(n, 110, 0.0f), 0.01f, -1.0f); }},
    };
    return cases;
}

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
            ASSERT_EQ(int(kernel(prices, first, n, block)), int(GetParam().path));
            const BlockBands& bands = block.bands;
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

// The kernels fuse c * average + f * x into one multiply-add. That is exact
// only because c and the average are both floats: their product has at most
// 48 significant bits and so is exact in double, leaving one rounding either
// way. A product of two doubles would not be.
TEST(FusedMultiplyAdd, ExactForAProductOfTwoFloats) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> addend(-4.0, 4.0);
    size_t differsForDoubles = 0;
    for (int i = 0; i < 200000; ++i) {
        const float a = FromBits(0x3F000000u + (uint32_t(rng()) & 0x00FFFFFFu));  // [0.5, 2)
        const float b = FromBits(0x3E000000u + (uint32_t(rng()) & 0x01FFFFFFu));
        const double c = addend(rng);
        const volatile double product = double(a) * double(b);
        ASSERT_EQ(std::fma(double(a), double(b), c), product + c) << a << " " << b << " " << c;
        const double da = double(a) * (1.0 + 0x1p-40), db = double(b) * (1.0 - 0x1p-41);
        const volatile double wide = da * db;
        differsForDoubles += std::fma(da, db, c) != wide + c;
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
    std::mt19937 rng(12);
    for (int i = 0; i < 2000000; ++i) {
        const int unitExponent = int(rng() % 200) - 140;  // grid unit 2^unitExponent
        const double unit = std::ldexp(1.0, unitExponent);
        const float x = float(double(rng() & 0x7FFFFF) * unit);             // 23-bit multiples
        const double bound = 64.0 * double(0x7FFFFF) * double(0x7FFFFF);  // 64 max(x)^2 in units^2
        const float s = float(std::fmod(double(rng()) * double(rng()), bound) * unit * unit);
        if (!std::isfinite(x) || !std::isfinite(s)) continue;
        if (std::fmod(double(s), unit * unit) != 0.0) continue;  // s must sit on the grid too
        ASSERT_EQ(Bits(std::fma(x, x, s)), Bits(float(double(x) * double(x) + double(s))))
            << x << " " << s;
    }
}

}  // namespace
}  // namespace teskorin::test
