// The bar loop on every implementation: warm-up, blanking, locality, and
// the expected outputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "golden.h"
#include "implementations.h"
#include "sample_series.h"

namespace teskorin::test {
namespace {

constexpr float kSentinel = -7777.0f;
constexpr size_t kGuard = 8;  // sentinels after the last element

class BarLoop : public OnEachImplementation {
protected:
    // Runs one indicator into a buffer with sentinels after `count` and
    // checks that they survive.
    std::vector<float> Run(bool weight, const Series& s, int32_t count) {
        std::vector<float> out(size_t(count > 0 ? count : 0) + kGuard, kSentinel);
        GetParam().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(), count,
                       out.data());
        for (size_t i = out.size() - kGuard; i < out.size(); ++i)
            EXPECT_EQ(Bits(out[i]), Bits(kSentinel)) << "written past count " << count;
        out.resize(out.size() - kGuard);
        return out;
    }
};

TEST_P(BarLoop, NonPositiveCountTouchesNothing) {
    for (int32_t count : {0, -1, -WindowLength, INT_MIN}) {
        for (bool weight : {false, true}) {
            float out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
            GetParam().Run(weight, nullptr, nullptr, nullptr, nullptr, count, out);
            for (float v : out) EXPECT_EQ(Bits(v), Bits(kSentinel)) << count;
            Run(weight, ExampleSeries(4), count);
        }
    }
}

TEST_P(BarLoop, WarmUpBarsGetTheMarker) {
    const Series s = RandomWalk(200, 7);
    for (bool weight : {false, true}) {
        for (int32_t count = 1; count <= 130; ++count) {
            const std::vector<float> out = Run(weight, s, count);
            for (int32_t bar = 0; bar < count; ++bar) {
                const bool marker = Bits(out[size_t(bar)]) == TESKORIN_NO_VALUE_BITS;
                ASSERT_EQ(marker, bar < WindowLength) << count << " " << bar;
            }
        }
    }
}

TEST_P(BarLoop, ValuesAreWholeNumbersInRange) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Series s = RandomWalk(3000, seed, seed == 3 ? 0.0f : 0.01f);
        const std::vector<float> codes = Run(false, s, int32_t(s.size()));
        const std::vector<float> weights = Run(true, s, int32_t(s.size()));
        for (size_t bar = WindowLength; bar < s.size(); ++bar) {
            ASSERT_EQ(codes[bar], std::floor(codes[bar]));
            ASSERT_TRUE(codes[bar] >= 0 && codes[bar] <= 127) << codes[bar];
            ASSERT_EQ(std::fmod(weights[bar], 4.0f), 0.0f);
            ASSERT_TRUE(weights[bar] >= -124 && weights[bar] <= 124 && weights[bar] != 0);
        }
    }
}

TEST_P(BarLoop, BarZeroIsNeverRead) {
    Series s = RandomWalk(120, 11);
    const std::vector<float> before = Run(false, s, 120);
    s.Set(0, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, -5);
    const std::vector<float> after = Run(false, s, 120);
    for (size_t bar = 0; bar < 120; ++bar) ASSERT_EQ(Bits(after[bar]), Bits(before[bar])) << bar;
}

TEST_P(BarLoop, ABarMovesOnlyTheWindowsThatHoldIt) {
    const Series base = RandomWalk(300, 5);
    for (bool weight : {false, true}) {
        const std::vector<float> before = Run(weight, base, 300);
        for (size_t k : {size_t(1), size_t(30), size_t(WindowLength - 1), size_t(WindowLength),
                         size_t(150), size_t(299)}) {
            Series s = base;
            s.Set(k, s.open[k], s.high[k] + 3.0f, s.low[k] - 4.0f, s.close[k] + 2.5f);
            const std::vector<float> after = Run(weight, s, 300);
            size_t changed = 0;
            for (size_t bar = 0; bar < 300; ++bar) {
                const bool inWindow =
                    bar >= k && bar < k + WindowLength && bar >= size_t(WindowLength);
                if (!inWindow) {
                    ASSERT_EQ(Bits(after[bar]), Bits(before[bar])) << k << " " << bar;
                }
                changed += Bits(after[bar]) != Bits(before[bar]);
            }
            if (k >= 30) {
                EXPECT_GT(changed, 0u) << k;
            }
        }
    }
}

TEST_P(BarLoop, SameInputsSameOutputsWhateverRanBefore) {
    const Series s = RandomWalk(500, 9);
    const std::vector<float> code1 = Run(false, s, 500);
    const std::vector<float> weight1 = Run(true, s, 500);
    const std::vector<float> code2 = Run(false, s, 500);
    const std::vector<float> weight2 = Run(true, s, 500);
    for (size_t bar = 0; bar < 500; ++bar) {
        ASSERT_EQ(Bits(code1[bar]), Bits(code2[bar]));
        ASSERT_EQ(Bits(weight1[bar]), Bits(weight2[bar]));
    }
}

TEST_P(BarLoop, ExpectedOutputsOfTheExampleAndTheSample) {
    const Series example = ExampleSeries();
    ExpectGolden("example-series.csv", Run(false, example, int32_t(example.size())),
                 Run(true, example, int32_t(example.size())));
    std::string error;
    const Series sample = ReadSampleSeries(TESKORIN_SAMPLE_CSV, &error);
    ASSERT_EQ(error, "");
    ExpectGolden("daily-bars.csv", Run(false, sample, int32_t(sample.size())),
                 Run(true, sample, int32_t(sample.size())));
}

TEST_P(BarLoop, AgreesWithReferenceOnRandomSeries) {
    const Implementation reference = Reference();
    for (const Series& s : {RandomWalk(2000, 21), RandomWalk(2000, 22, 0.0f)}) {
        for (bool weight : {false, true}) {
            std::vector<float> expected(s.size());
            reference.Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                          int32_t(s.size()), expected.data());
            const std::vector<float> out = Run(weight, s, int32_t(s.size()));
            for (size_t bar = 0; bar < s.size(); ++bar)
                ASSERT_EQ(Bits(out[bar]), Bits(expected[bar])) << bar;
        }
    }
}

// A NaN or infinite price blanks the windows that hold it, and only those.
TEST_P(BarLoop, NonFinitePriceBlanksItsWindows) {
    const Series base = RandomWalk(400, 3);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (bool weight : {false, true}) {
        const std::vector<float> clean = Run(weight, base, 400);
        for (int series = 0; series < 4; ++series) {
            for (size_t k : {size_t(1), size_t(40), size_t(60), size_t(200), size_t(399)}) {
                for (float value : bad) {
                    Series s = base;
                    std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
                    (*columns[series])[k] = value;
                    const std::vector<float> out = Run(weight, s, 400);
                    for (size_t bar = 0; bar < 400; ++bar) {
                        const bool blank =
                            bar < size_t(WindowLength) || (bar >= k && bar < k + WindowLength);
                        ASSERT_EQ(Bits(out[bar]), blank ? TESKORIN_NO_VALUE_BITS : Bits(clean[bar]))
                            << "series " << series << " bar " << k << " result " << bar;
                    }
                }
            }
        }
    }
}

TEST_P(BarLoop, NullPointerWritesNothing) {
    Series s = RandomWalk(80, 4);
    for (int which = 0; which < 5; ++which) {
        const float* in[4] = {s.open.data(), s.high.data(), s.low.data(), s.close.data()};
        std::vector<float> out(80, kSentinel);
        float* result = out.data();
        if (which < 4)
            in[which] = nullptr;
        else
            result = nullptr;
        for (bool weight : {false, true}) {
            GetParam().Run(weight, in[0], in[1], in[2], in[3], 80, result);
            for (float v : out) ASSERT_EQ(Bits(v), Bits(kSentinel)) << which;
        }
    }
}

// 56 bars whose last upper shadow equals its lower threshold exactly: a path
// that compares with the threshold before it is rounded to single precision
// (an optimiser dropping the rounding did) sizes it Medium, code 9.
TEST_P(BarLoop, ShadowEqualToItsRoundedThreshold) {
    const Series s = ReadDataFile("rounding-tie-56-bars.csv");
    const int32_t last = WindowLength;
    ASSERT_EQ(s.size(), size_t(last + 1));
    const CandleBands bands =
        ComputeCandleBands(s.open.data(), s.high.data(), s.low.data(), s.close.data(), last);
    ASSERT_EQ(UpperShadow(s.open.data(), s.high.data(), s.close.data(), last),
              double(bands.upperShadow.lower))
        << "the fixture no longer sits on the threshold";
    EXPECT_EQ(Run(false, s, last + 1)[size_t(last)], 5.0f);
    EXPECT_EQ(Run(true, s, last + 1)[size_t(last)], -112.0f);
}

INSTANTIATE_TEST_SUITE_P(All, BarLoop, ::testing::ValuesIn(Implementations()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace teskorin::test
