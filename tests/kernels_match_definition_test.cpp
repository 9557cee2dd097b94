// Every compiled block path against the one-bar-at-a-time reference, bit
// for bit: all six thresholds of every bar, and both indicators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "bit_compare.h"
#include "fixtures.h"
#include "float_environment.h"
#include "kernel_probes.h"
#include "series_cases.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

using KernelsMatch = OnEachPath;

TEST_P(KernelsMatch, AllSixThresholdsMatchTheReference) {
    ASSERT_NE(ProbesOf(GetParam().path), nullptr);
    const ProbeBlockFn block = ProbesOf(GetParam().path)->block;
    bool ran[AccumulationCount] = {};
    for (const SeriesCase& c : SeriesCases()) {
        SCOPED_TRACE(c.what);
        const Series s = c.make(size_t(WindowLength + 2 * BlockBars + 13));
        const PriceSeries prices{s.open.data(), s.high.data(), s.low.data(), s.close.data()};
        for (int32_t first = WindowLength; first < int32_t(s.size()); first += BlockBars) {
            const int32_t n = std::min<int32_t>(BlockBars, int32_t(s.size()) - first);
            BlockProbe probe;
            ASSERT_EQ(int(block(prices, first, n, probe)), int(GetParam().path));
            ran[int(probe.accumulation)] = true;
            for (int32_t i = 0; i < n; ++i) {
                const CandleBands want = ComputeCandleBands(prices.open, prices.high, prices.low,
                                                            prices.close, first + i);
                ASSERT_TRUE(BitsMatch(probe.thresholds[i], SixOf(want).value, ThresholdsPerBar,
                                      Layout::Thresholds))
                    << "bar " << first + i;
            }
        }
    }
    for (int a = 0; a < AccumulationCount; ++a)
        EXPECT_TRUE(ran[a]) << "accumulation " << a << " never ran: every one must be exercised";
}

// Every count up to a few vector widths past the warm-up, so that every
// lane position of a partial last group is the last bar once, and longer
// series that cross block boundaries; sentinels catch a write past count.
TEST_P(KernelsMatch, BothIndicatorsMatchTheReferenceAtEveryCount) {
    const TestedPath reference = Reference();
    constexpr float kSentinel = -4321.0f;
    for (const SeriesCase& c : SeriesCases()) {
        SCOPED_TRACE(c.what);
        const Series s = c.make(3 * BlockBars + 200);
        std::vector<int32_t> counts;
        for (int32_t count = 0; count <= WindowLength + 4 * MaxLanes + 3; ++count)
            counts.push_back(count);
        for (int32_t count : {WindowLength + BlockBars - 1, WindowLength + BlockBars,
                              WindowLength + BlockBars + 1, int32_t(s.size())})
            counts.push_back(count);
        for (int32_t count : counts) {
            for (bool weight : {false, true}) {
                std::vector<float> want(size_t(count) + 4, kSentinel),
                    got(size_t(count) + 4, kSentinel);
                reference.Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                              count, want.data());
                GetParam().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                               count, got.data());
                ASSERT_TRUE(BitsMatch(got, want)) << "count " << count;
            }
        }
    }
}

// Rounding by splitting is exact only when the arithmetic rounds to
// nearest; under a mode the caller chose, the kernels must still give what
// the reference gives under it.
TEST_P(KernelsMatch, UnderEveryRoundingMode) {
    const Series s = RandomWalk(600, 44);
    for (Env mode : {Env::ToNearest, Env::Downward, Env::Upward, Env::TowardZero}) {
        for (bool weight : {false, true}) {
            std::vector<float> want(s.size()), got(s.size());
            ASSERT_TRUE(EnterEnvironment(EnvironmentAt(mode)));
            Reference().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                            int32_t(s.size()), want.data());
            GetParam().Run(weight, s.open.data(), s.high.data(), s.low.data(), s.close.data(),
                           int32_t(s.size()), got.data());
            LeaveEnvironment();
            ASSERT_TRUE(BitsMatch(got, want)) << EnvironmentAt(mode).name;
        }
    }
}

// The stream's window: every path's, from a ring at every rotation, with
// rounding by splitting where the data allow it and by conversions always.
TEST_P(KernelsMatch, WindowStatisticsOfARingMatchTheDefinition) {
    const WindowFn window = FindPath(GetParam().path)->window;
    ASSERT_NE(window, nullptr);
    for (const SeriesCase& c : SeriesCases()) {
        SCOPED_TRACE(c.what);
        const Series s = c.make(size_t(2 * WindowLength + 3));
        for (int32_t bar = WindowLength; bar < int32_t(s.size()); ++bar) {
            const int32_t first = bar - (WindowLength - 1);
            MeasureRing ring;
            bool splittable = true;
            for (int32_t b = first; b <= bar; ++b) {
                const int32_t slot = b % WindowLength;  // the oldest at first % WindowLength
                const double x[3] = {BodySize(s.open.data(), s.close.data(), b),
                                     UpperShadow(s.open.data(), s.high.data(), s.close.data(), b),
                                     LowerShadow(s.open.data(), s.low.data(), s.close.data(), b)};
                for (int k = 0; k < 4; ++k) {
                    const double v = k < 3 ? x[k] : 0.0;
                    ring.measure[slot][k] = v;
                    ring.weighted[slot][k] = double(SmoothingFactor) * v;
                    ring.squared[slot][k] = v * v;
                }
                for (const float price :
                     {s.open[size_t(b)], s.high[size_t(b)], s.low[size_t(b)], s.close[size_t(b)]})
                    splittable &=
                        std::isfinite(price) && (price == 0.0f || std::fabs(price) >= 0x1p-37f);
                for (double v : x) splittable &= std::fabs(v) <= 0x1p60;
            }
            for (bool split : {false, true}) {
                if (split && !splittable) continue;
                WindowStatistics got[3];
                window(ring, first % WindowLength, split, got);
                const auto measureOf = [&](int k) {
                    return [&, k](int32_t j) {
                        return k == 0 ? BodySize(s.open.data(), s.close.data(), j)
                               : k == 1
                                   ? UpperShadow(s.open.data(), s.high.data(), s.close.data(), j)
                                   : LowerShadow(s.open.data(), s.low.data(), s.close.data(), j);
                    };
                };
                for (int k = 0; k < 3; ++k) {
                    const WindowStatistics want = AccumulateWindow(measureOf(k), bar);
                    ASSERT_EQ(Bits(got[k].average), Bits(want.average)) << bar << " " << k << split;
                    ASSERT_EQ(Bits(got[k].sum), Bits(want.sum)) << bar << " " << k << split;
                    ASSERT_EQ(Bits(got[k].sumOfSquares), Bits(want.sumOfSquares))
                        << bar << " " << k << split;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, KernelsMatch, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace teskorin::test
