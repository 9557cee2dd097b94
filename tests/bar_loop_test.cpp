// The bar loop on every path: warm-up, blanking, locality, and
// the expected outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "golden.h"
#include "sample_series.h"
#include "series_cases.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

constexpr float kSentinel = -7777.0f;
constexpr size_t kGuard = 8;  // sentinels after the last element

class BarLoop : public OnEachPath {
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
    const TestedPath reference = Reference();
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

// A host may reuse a price buffer for the results, exactly or shifted by
// some bars. Series with a NaN in the first block's lead-in and in the
// second's, where a path that read a price after storing a result over it
// went wrong, and the sample and the fixture.
std::vector<std::pair<std::string, Series>> OverlapCases() {
    Series gaps = RandomWalk(700, 81);
    gaps.high[3] = std::numeric_limits<float>::quiet_NaN();
    gaps.close[WindowLength + BlockBars - 2] = std::numeric_limits<float>::infinity();
    gaps.low[500] = -std::numeric_limits<float>::infinity();
    std::string error;
    Series sample = ReadSampleSeries(TESKORIN_SAMPLE_CSV, &error);
    EXPECT_EQ(error, "");
    sample.open.resize(1500);  // enough for every block boundary, and quick
    sample.high.resize(1500);
    sample.low.resize(1500);
    sample.close.resize(1500);
    return {{"the sample", sample},
            {"gaps in the lead-ins", gaps},
            {"random bit patterns", RandomBits(400, 82)},
            {"the rounding-tie fixture", ReadDataFile("rounding-tie-56-bars.csv")}};
}

// Runs `weight` with price array `which` (0 open .. 3 close) and the result
// in one buffer, the result `shift` floats after the prices (before when
// negative), with sentinels around both. Returns the result, and checks
// that nothing but it was written.
std::vector<float> RunOverPrices(const TestedPath& i, bool weight, const Series& s, int which,
                                 int32_t shift) {
    const int32_t count = int32_t(s.size());
    const size_t at = kGuard + size_t(shift < 0 ? -shift : 0);
    std::vector<float> buffer(at + size_t(shift > 0 ? shift : 0) + size_t(count) + kGuard,
                              kSentinel);
    const std::vector<float>* columns[] = {&s.open, &s.high, &s.low, &s.close};
    std::copy(columns[which]->begin(), columns[which]->end(), buffer.begin() + ptrdiff_t(at));
    const std::vector<float> before = buffer;
    const float* prices[4] = {s.open.data(), s.high.data(), s.low.data(), s.close.data()};
    prices[which] = buffer.data() + at;
    float* result = buffer.data() + at + shift;
    i.Run(weight, prices[0], prices[1], prices[2], prices[3], count, result);
    for (size_t k = 0; k < buffer.size(); ++k) {
        const bool inResult = k >= at + size_t(shift) && k < at + size_t(shift) + size_t(count);
        if (!inResult) {
            EXPECT_EQ(Bits(buffer[k]), Bits(before[k])) << "written outside, at " << k;
        }
    }
    return std::vector<float>(result, result + count);
}

TEST_P(BarLoop, ResultOverAnyPriceArrayGivesTheValuesOfSeparateArrays) {
    for (const auto& [what, s] : OverlapCases()) {
        SCOPED_TRACE(what);
        const int32_t count = int32_t(s.size());
        for (bool weight : {false, true}) {
            const std::vector<float> want = Run(weight, s, count);
            for (int which = 0; which < 4; ++which) {
                for (int32_t shift :
                     {0, 1, 7, WindowLength - 1, WindowLength, WindowLength + 1, BlockBars - 1,
                      BlockBars, BlockBars + 1, count / 2, count - 1}) {
                    for (int32_t signedShift : {shift, -shift}) {
                        const std::vector<float> got =
                            RunOverPrices(GetParam(), weight, s, which, signedShift);
                        for (int32_t bar = 0; bar < count; ++bar)
                            ASSERT_EQ(Bits(got[size_t(bar)]), Bits(want[size_t(bar)]))
                                << "price array " << which << ", result " << signedShift
                                << " floats after it, bar " << bar;
                    }
                }
            }
        }
    }
}

// Dojis with open and close one array, the result over it: two price
// arrays under the result at once.
TEST_P(BarLoop, ResultOverTwoPriceArraysThatAreOne) {
    Series s = RandomWalk(600, 83);
    s.close = s.open;
    for (bool weight : {false, true}) {
        const std::vector<float> want = Run(weight, s, 600);
        for (int32_t shift : {0, 3, WindowLength + 2, 300}) {
            std::vector<float> buffer(size_t(600 + shift), kSentinel);
            std::copy(s.open.begin(), s.open.end(), buffer.begin());
            GetParam().Run(weight, buffer.data(), s.high.data(), s.low.data(), buffer.data(), 600,
                           buffer.data() + shift);
            for (size_t bar = 0; bar < 600; ++bar)
                ASSERT_EQ(Bits(buffer[size_t(shift) + bar]), Bits(want[bar]))
                    << "shift " << shift << " bar " << bar;
        }
    }
}

// A result that starts after one price array it overlaps and before
// another: no order of the bars reads every price before a result lands on
// it, and every bar gets the marker rather than a wrong value.
TEST_P(BarLoop, ResultBetweenTwoPriceArraysItOverlapsGetsTheMarker) {
    const Series s = RandomWalk(300, 84);
    for (bool weight : {false, true}) {
        std::vector<float> buffer(2 * 300 - 20 + kGuard, kSentinel);  // open, then close
        std::copy(s.open.begin(), s.open.end(), buffer.begin());
        std::copy(s.close.begin(), s.close.end(), buffer.begin() + 280);
        const std::vector<float> before = buffer;
        float* result = buffer.data() + 140;
        if (GetParam().exports)
            (weight ? CandleWeight : CandleCode)(buffer.data(), s.high.data(), s.low.data(),
                                                 buffer.data() + 280, 300, result);
        else
            RunOnPath(GetParam().path,
                      {buffer.data(), s.high.data(), s.low.data(), buffer.data() + 280}, 300,
                      {weight ? nullptr : result, weight ? result : nullptr, nullptr});
        for (size_t k = 0; k < buffer.size(); ++k) {
            if (k >= 140 && k < 440)
                ASSERT_EQ(Bits(buffer[k]), TESKORIN_NO_VALUE_BITS) << k;
            else
                ASSERT_EQ(Bits(buffer[k]), Bits(before[k])) << "written outside, at " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, BarLoop, ::testing::ValuesIn(TestedPaths()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace teskorin::test
