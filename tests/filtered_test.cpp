// The filtered path (sliding sums and certain intervals, exact runs where
// they cannot decide) against the one-bar-at-a-time definition, bit for
// bit, on every kernel: each stress series, long enough for whole passes
// and a remainder, with the share of bars it had to compute exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "bit_compare.h"
#include "filter_geometry.h"
#include "filter_harness.h"
#include "filter_series.h"
#include "fixtures.h"
#include "kernel_probes.h"
#include "series_cases.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

using Filtered = OnEachPath;

// Through the path's filtered probe, against the definition.
void ExpectSame(Path path, const Series& s, FilterCounts& counts) {
    EXPECT_TRUE(SameBits(ThroughFilter(ProbesOf(path)->filtered, s, counts), Definition(s)));
}

INSTANTIATE_TEST_SUITE_P(All, Filtered, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return info.param.name; });

// Bars after the shorter pass, too few for another: computed exactly.
constexpr int32_t kTail = 5;

// The passes the stress series below are sized for really run. Flat bars
// certify every bar a pass takes: the bars computed exactly are the lead-in
// before the first pass and the tail. Random bit patterns certify none: a
// second pass of them, exactly where the second full pass lies, sends the
// passes after it to the exact kernel; anywhere else, a pass half of them
// keeps the filter on.
TEST_P(Filtered, TwoFullPassesAShorterOneAndAnExactTail) {
    const FilterGeometry g = GeometryOf(GetParam().path);
    const size_t n = g.Bars(2, kTail);
    const int64_t leadIn = g.warmUp - WindowLength;
    {
        SCOPED_TRACE("flat bars");
        const Series s = SameShape(n, 0, 0, 0);
        FilterCounts counts;
        ExpectSame(GetParam().path, s, counts);
        EXPECT_EQ(counts.exact, leadIn + kTail);
        EXPECT_EQ(counts.certified, int64_t(n) - g.warmUp - kTail);
    }
    {
        SCOPED_TRACE("flat bars, the second full pass random bits");
        Series s = SameShape(n, 0, 0, 0);
        const Series noise = RandomBits(size_t(g.PassBars()), 7);
        const size_t second = size_t(g.warmUp + g.PassBars());
        for (size_t k = 0; k < noise.size(); ++k)
            s.Set(second + k, noise.open[k], noise.high[k], noise.low[k], noise.close[k]);
        FilterCounts counts;
        ExpectSame(GetParam().path, s, counts);
        EXPECT_EQ(counts.certified, g.PassBars()) << "the first full pass alone certifies";
        EXPECT_EQ(counts.exact, leadIn + g.PassBars() + g.Remainder(kTail));
    }
}

TEST_P(Filtered, EveryStressSeriesMatchesTheDefinition) {
    // Two full passes of this kernel's vector and a remainder that takes a
    // shorter pass and an exact tail.
    const size_t n = GeometryOf(GetParam().path).Bars(2, kTail);
    for (const SeriesCase& c : SeriesCases()) {
        SCOPED_TRACE(c.what);
        const Series s = c.make(n);
        FilterCounts counts;
        ExpectSame(GetParam().path, s, counts);
        EXPECT_EQ(counts.certified + counts.exact, int64_t(n) - WindowLength);
        std::printf("  %-70s exact %6.3f %%\n", c.what,
                    100.0 * double(counts.exact) / double(counts.certified + counts.exact));
    }
}

// Series built against the filter: measures on their own thresholds, at
// the edges of the float range, with outliers and gaps.
TEST_P(Filtered, EveryFilterDataSetMatchesTheDefinition) {
    std::vector<NamedSeries> sets = FilterDataSets(6000);
    sets.push_back({"all tied", AllTiedSeries(6000)});
    for (const NamedSeries& set : sets) {
        SCOPED_TRACE(set.name);
        FilterCounts counts;
        ExpectSame(GetParam().path, set.bars, counts);
        EXPECT_EQ(counts.certified + counts.exact, int64_t(set.bars.size()) - WindowLength);
        std::printf("  %-20s exact %7.3f %%\n", set.name.c_str(),
                    100.0 * double(counts.exact) / double(counts.certified + counts.exact));
    }
}

}  // namespace
}  // namespace teskorin::test
