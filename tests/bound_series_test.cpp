// Series that reach the filter's bounds. Each makes the roundings of one
// statistic all go the same way, as far as each may, so that the error the
// checker measures comes as close to its bound as the bound allows; a test
// holds the largest ratio of error to bound of each kind above a floor, so
// that a bound trimmed below what these data reach fails the checker. Then
// windows built for the rules read off the sums alone: negative upper
// shadows at every position of a block of steps, shadows of 0 a window
// later, upper shadows whose signs cancel, squares across the subnormal
// floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "certificate_checker.h"
#include "filter_series.h"
#include "fixtures.h"
#include "kernel_probes.h"
#include "tested_paths.h"

namespace teskorin::test {
namespace {

using filter_series::Draws;

// Forty-two windows past the filter's least series (56 + 8 * 32 bars): a
// few passes of every width; the checker reruns the definition's window
// three times a bar.
constexpr size_t kBars = 42 * WindowLength;

// ---- Every rounding one way ----------------------------------------------

// |sum|. Every 55th body is 1 + 2^-24 - 2^-44, which rounds down to 1 by
// almost half an ulp; the 54 after it are 2^-24 - 2^-44, each lost from a
// sum of 1 (below half its ulp). The window that starts with the large one
// loses 55 (2^-24 - 2^-44) against a bound of 55.001 u T: 0.99998.
Series SumRoundsDownAtEveryStep(size_t n) {
    Series s(n);
    const float open = 1.0f + 0x1p-23f, close = 0x1p-24f + 0x1p-44f;  // 1 + 2^-24 - 2^-44
    const float small = 0x1p-24f - 0x1p-44f;
    for (size_t k = 0; k < n; ++k) {
        if (k % WindowLength == 0)
            s.Set(k, open, open, close, close);
        else
            s.Set(k, 0.0f, small, 0.0f, small);
    }
    return s;
}

// Squares. Every 55th upper shadow is X = 1 + 2047 * 2^-23, whose square
// lies 2^-46 * 4095 below a midpoint and rounds down by almost half an
// ulp; the 54 after it are 2^-12 - 2^-35, squares just below 2^-24, each
// lost from the sum of squares. Against 55.001 u Q: 0.999.
Series SquaresRoundDownAtEveryStep(size_t n) {
    Series s(n);
    const float large = 1.0f + 2047 * 0x1p-23f, small = 0x1p-12f - 0x1p-35f;
    for (size_t k = 0; k < n; ++k)
        s.Set(k, 0.0f, k % WindowLength == 0 ? large : small, 0.0f, 0.0f);
    return s;
}

// The average. Subnormal bodies (multiples of 2^-149): each step of the
// average rounds on a grid of 2^-149, and c A + a x lies on a grid of
// about 1/28 of it (c = 1 - a, a within 2^-29 of 1/28), at 1/2 plus a
// little for one body in 28. Of 2,000 bodies the one that lands there
// makes the step round up by almost eta = 2^-150. A window of such steps,
// from zero, is off by sum c^(55-k) eta = 24.2 eta against eA = KA T +
// 29 eta (T a few thousand times 2^-149, KA T below 10^-4 eta): 0.835,
// the most the code's 29 eta allows (the relative bound 0.375 u T, on
// normal floats, is reached to about 0.76 only: an ulp is u |A| at the
// bottom of a binade alone, and the average falls through its binades as
// it decays).
Series AverageRoundsUpAtEveryStep(size_t n) {
    std::vector<float> period(WindowLength);
    WindowStatistics stats{0.0f, 0.0f, 0.0f};
    for (int32_t k = 0; k < WindowLength; ++k) {
        float best = 0.0f;
        double bestError = 1.0;  // how far short of eta the rounding up falls, in units of 2^-149
        for (int32_t units = 1000; units < 3000; ++units) {
            const double x = units * 0x1p-149;
            const double y =
                double(SmoothingComplement) * double(stats.average) + double(SmoothingFactor) * x;
            const double up = (double(RoundToSingle(y)) - y) * 0x1p149;  // -0.5 .. 0.5
            if (0.5 - up < bestError) bestError = 0.5 - up, best = float(x);
        }
        period[size_t(k)] = best;
        AccumulateStep(stats, best);
    }
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float body = period[k % WindowLength];
        s.Set(k, 0.0f, body, 0.0f, body);
    }
    return s;
}

// Lower shadows n 2^-80 whose squares n^2 2^-160 lie just above a midpoint
// of the subnormal grid of 2^-149 (n^2 mod 2048 is 1025 or 1033, the
// least such n about 511): every step of the sum of squares rounds up by
// almost eta, in every window, and the sums are exact. The variance is off
// by 55 eta against a radius of 57 eta and 165.02 u Q (0.14 eta here):
// 0.96.
std::vector<int32_t> UnitsSquaringAboveAMidpoint() {
    std::vector<int32_t> units;
    for (int32_t n = 1; n < 1024; ++n)
        if (n * n % 2048 == 1025 || n * n % 2048 == 1033) units.push_back(n);
    return units;
}

Series SquaresRoundUpAtEveryStep(size_t n) {
    const std::vector<int32_t> units = UnitsSquaringAboveAMidpoint();
    Draws d(51);
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float x = float(units[size_t(d.Below(int64_t(units.size())))]) * 0x1p-80f;
        s.Set(k, 0.0f, 0.0f, -x, 0.0f);
    }
    return s;
}

// ---- The rules read off the sums alone -------------------------------------

// A walk near 100 on a 1/64 grid with small upper shadows y (about 0.01,
// 2^-7 grid), and every 128 bars an episode: a single upper shadow of about
// -54 y at one position of its block of eight steps (the position moving
// by one each episode), or, every other round of eight, all eight bars of a
// block negative, whose windows then have upper thresholds below 0; 54 and
// 55 bars after the last negative one, upper shadows of exactly 0. Blocks
// start at bars that are multiples of 8 (every lane starts 64 bars before
// a multiple of 8). The single negatives cancel the window's sum of upper
// shadows where it still holds them.
Series NegativeUpperShadowsAtEveryPosition(size_t n) {
    Draws d(52);
    Series s(n);
    double level = 100;
    std::vector<double> upper(n), lower(n);
    for (size_t k = 0; k < n; ++k) {
        upper[k] = std::nearbyint((0.005 + 0.01 * d.Unit()) * 128) / 128;
        lower[k] = std::nearbyint((0.005 + 0.01 * d.Unit()) * 128) / 128;
    }
    for (size_t episode = 0; 128 * episode + 16 < n; ++episode) {
        const size_t blockStart = 128 * episode + 8;
        const bool wholeBlock = episode / 8 % 2 == 1;
        size_t last = blockStart + episode % 8;
        if (wholeBlock) {
            for (size_t k = blockStart; k < blockStart + 8; ++k) upper[k] = -0.5 - 0.25 * d.Unit();
            last = blockStart + 7;
        } else {
            double sum = 0;
            for (size_t k = last + 1; k < last + WindowLength && k < n; ++k) sum += upper[k];
            upper[last] = -std::nearbyint(sum * 128) / 128;
        }
        for (size_t later : {last + 54, last + 55})
            if (later < n) upper[later] = 0;
    }
    for (size_t k = 0; k < n; ++k) {
        const double open = level;
        const double close =
            std::nearbyint((open + 0.3 * d.Bell() + 0.01 * (100 - open)) * 64) / 64;
        const double top = std::max(open, close), bottom = std::min(open, close);
        filter_series::SetBar(s, k, open, top + upper[k], bottom - lower[k], close);
        level = close;
    }
    return s;
}

// Bodies and lower shadows of about 1 with the top of each body at 0, upper
// shadows of 0 but for one of about -1.5e-23 every 128 bars, at each
// position of its block of steps in turn. Its square (about 2^-151) rounds
// to 0, so the definition's variance is at most 0 and both thresholds are
// the average, a little below 0, until it leaves the window: 54 bars after
// it an upper shadow of 0 lies above the upper threshold, 55 bars after, at
// it. The sums' variance cannot tell (their radius holds 57 eta), so only
// the rule for windows without a negative upper shadow could decide there.
// (A window without one has an upper threshold of at least 0; so has one
// whose only negative upper shadow is its oldest and does not vanish.)
Series VanishingNegativeUpperShadows(size_t n) {
    Draws d(55);
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const float body = filter_series::Price(0.5 + d.Unit());
        const float low = filter_series::Price(-double(body) - 0.2 - 0.3 * d.Unit());
        if (d.Chance(0.5))
            s.Set(k, -body, 0.0f, low, 0.0f);
        else
            s.Set(k, 0.0f, 0.0f, low, -body);
    }
    for (size_t episode = 0; 128 * episode + 16 < n; ++episode) {
        const size_t at = 128 * episode + 8 + episode % 8;
        s.high[at] = filter_series::Price(-1.4e-23 * (1 + 0.5 * d.Unit()));
    }
    return s;
}

// Upper shadows of alternating sign and nearly equal size, so that their
// sum over a window stays within one shadow of 0 while their magnitudes
// sum to 55 of them: an interval taken from the signed sum would be 55
// times too narrow.
Series UpperShadowsThatCancel(size_t n) {
    Draws d(53);
    Series s(n);
    double level = 100;
    for (size_t k = 0; k < n; ++k) {
        const double open = level;
        const double close =
            std::nearbyint((open + 0.3 * d.Bell() + 0.01 * (100 - open)) * 64) / 64;
        const double top = std::max(open, close), bottom = std::min(open, close);
        const double size = std::nearbyint((0.4 + 0.01 * d.Bell()) * 1024) / 1024;
        const double upper = k % 2 == 0 ? size : -size;
        const double lower = std::nearbyint((0.2 + 0.1 * d.Unit()) * 1024) / 1024;
        filter_series::SetBar(s, k, open, top + upper, bottom - lower, close);
        level = close;
    }
    return s;
}

// Prices near 1e-22 whose measures are 0 but for one bar in 50, and about
// 2^-75 there (0.3 to 1.5 times), so that a window holds none, one or a
// few squares near 2^-150: sums of squares of 0, of squares that all round
// to 0, and of one that does not, on both sides of the floor below which
// every square rounds to 0.
Series SquaresAcrossTheSubnormalFloor(size_t n) {
    Draws d(54);
    Series s(n);
    const double base = 1e-22;
    const auto measure = [&] {
        return d.Chance(0.98) ? 0.0 : std::ldexp(0.3 + 1.2 * d.Unit(), -75);
    };
    for (size_t k = 0; k < n; ++k) {
        const double body = measure();
        const bool white = d.Chance(0.5);
        const float open = filter_series::Price(base);
        const float close = filter_series::Price(white ? base + body : base - body);
        const double top = std::max(open, close), bottom = std::min(open, close);
        s.Set(k, open, filter_series::Price(top + measure()),
              filter_series::Price(bottom - measure()), close);
    }
    return s;
}

struct Construct {
    const char* what;
    Series (*make)(size_t n);
};

const Construct kFloors[] = {
    {"|sum|: 1 + 2^-24 - 2^-44, then 54 bodies lost from the sum", SumRoundsDownAtEveryStep},
    {"squares: X^2 rounds down, then 54 squares lost", SquaresRoundDownAtEveryStep},
    {"average: subnormal bodies, each step rounding up by almost eta", AverageRoundsUpAtEveryStep},
    {"variance: squares rounding up by almost eta at every step", SquaresRoundUpAtEveryStep},
};

const Construct kRules[] = {
    {"negative upper shadows at every position of a block, 0 a window later",
     NegativeUpperShadowsAtEveryPosition},
    {"negative upper shadows of 1.5e-23 whose squares vanish, then 0",
     VanishingNegativeUpperShadows},
    {"upper shadows of alternating sign that cancel", UpperShadowsThatCancel},
    {"prices near 1e-22: squares across the subnormal floor", SquaresAcrossTheSubnormalFloor},
};

// The floors each kind's largest ratio must reach on the series above (see
// each for what it reaches and why no more): a bound trimmed by a tenth
// fails the checker on these data, but for the average's, which only the
// recomputed constants hold.
constexpr double kFloor[StatisticCount] = {0.999, 0.999, 0.83, 0.955, 0.999, 0.98};

using BoundSeries = OnEachPath;
INSTANTIATE_TEST_SUITE_P(All, BoundSeries, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return info.param.name; });

// Runs one series through the filter: every certificate holds, every output
// is the definition's; returns the largest ratios.
void RunChecked(ProbeFilteredFn filtered, const std::string& path, const Construct& c,
                double (&largest)[StatisticCount]) {
    SCOPED_TRACE(c.what);
    ResetTally(path + ", " + c.what);
    const Series bars = c.make(kBars);
    FilterCounts counts;
    const Outputs got = ThroughFilter(filtered, bars, counts);
    EXPECT_TRUE(SameBits(got, Definition(bars)));
    EXPECT_EQ(counts.certified + counts.exact, int64_t(bars.size()) - WindowLength);
    EXPECT_GT(tally.certificates - tally.unusable - tally.blank, 0) << "no usable certificate";
    EXPECT_EQ(tally.violations, 0) << ViolationReport();
    PrintRow(path, bars.size(), counts, c.what);
    for (int k = 0; k < StatisticCount; ++k) largest[k] = std::max(largest[k], tally.largest[k]);
}

TEST_P(BoundSeries, EachBoundIsReachedAndHolds) {
    ASSERT_NE(ProbesOf(GetParam().path), nullptr);
    const ProbeFilteredFn filtered = ProbesOf(GetParam().path)->filtered;
    PrintHeader();
    double largest[StatisticCount] = {};
    for (const Construct& c : kFloors) RunChecked(filtered, GetParam().name, c, largest);
    for (int k = 0; k < StatisticCount; ++k)
        EXPECT_GE(largest[k], kFloor[k]) << kStatisticNames[k] << ": the data no longer reach "
                                         << "their bound, so they cannot show it trimmed";
}

TEST_P(BoundSeries, RulesReadOffTheSumsHoldAtTheirEdges) {
    ASSERT_NE(ProbesOf(GetParam().path), nullptr);
    const ProbeFilteredFn filtered = ProbesOf(GetParam().path)->filtered;
    PrintHeader();
    double largest[StatisticCount] = {};
    for (const Construct& c : kRules) RunChecked(filtered, GetParam().name, c, largest);
}

// The series are what they are named for.
TEST(BoundSeriesWindows, ReachWhatTheyAreNamedFor) {
    // The sum of the first full window: 1, where the exact sum is
    // 1 + 55 (2^-24 - 2^-44).
    const Series sum = SumRoundsDownAtEveryStep(2 * WindowLength);
    const PriceSeries p{sum.open.data(), sum.high.data(), sum.low.data(), sum.close.data()};
    const WindowStatistics w =
        AccumulateWindow([&](int32_t j) { return BodySize(p.open, p.close, j); }, WindowLength - 1);
    EXPECT_EQ(w.sum, 1.0f);

    EXPECT_EQ(UnitsSquaringAboveAMidpoint().size(), size_t(4));

    // Windows whose upper threshold is below 0, and upper shadows of
    // exactly 0 that lie 54 bars after a negative one.
    const Series negative = NegativeUpperShadowsAtEveryPosition(kBars);
    std::vector<float> thresholds(ThresholdsPerBar * negative.size());
    SeriesReference(
        {negative.open.data(), negative.high.data(), negative.low.data(), negative.close.data()},
        int32_t(negative.size()), {nullptr, nullptr, thresholds.data()});
    int belowZero = 0, zeroAfter54 = 0;
    for (size_t k = WindowLength; k < negative.size(); ++k) {
        belowZero += thresholds[ThresholdsPerBar * k + UpperShadowUpper] < 0.0f;
        const double shadow = UpperShadow(negative.open.data(), negative.high.data(),
                                          negative.close.data(), int32_t(k));
        const double before = UpperShadow(negative.open.data(), negative.high.data(),
                                          negative.close.data(), int32_t(k - 54));
        zeroAfter54 += shadow == 0.0 && before < 0.0;
    }
    EXPECT_GT(belowZero, 20);
    EXPECT_GT(zeroAfter54, 10);

    // An upper shadow of 0 above its upper threshold 54 bars after one of
    // -1.5e-23, and at it a bar later.
    const Series vanishing = VanishingNegativeUpperShadows(kBars);
    SeriesReference({vanishing.open.data(), vanishing.high.data(), vanishing.low.data(),
                     vanishing.close.data()},
                    int32_t(vanishing.size()), {nullptr, nullptr, thresholds.data()});
    int above = 0, at = 0;
    for (size_t k = WindowLength + 54; k < vanishing.size(); ++k) {
        if (!(vanishing.high[k - 54] < 0.0f)) continue;
        above += thresholds[ThresholdsPerBar * k + UpperShadowUpper] < 0.0f;
        at += k + 1 < vanishing.size() &&
              thresholds[ThresholdsPerBar * (k + 1) + UpperShadowUpper] == 0.0f;
    }
    EXPECT_GT(above, 12);
    EXPECT_EQ(at, above);

    // Sums of squares on both sides of 2^-150.
    const Series floor = SquaresAcrossTheSubnormalFloor(kBars);
    const PriceSeries f{floor.open.data(), floor.high.data(), floor.low.data(), floor.close.data()};
    int zero = 0, nonzero = 0;
    for (int32_t bar = WindowLength; bar < int32_t(floor.size()); bar += 5) {
        const WindowStatistics q =
            AccumulateWindow([&](int32_t j) { return BodySize(f.open, f.close, j); }, bar);
        zero += q.sumOfSquares == 0.0f;
        nonzero += q.sumOfSquares > 0.0f;
    }
    EXPECT_GT(zero, 10);
    EXPECT_GT(nonzero, 10);
}

}  // namespace
}  // namespace teskorin::test
