// The filter's decisions at their exact boundaries (kernels/generic/
// certify.h): a squared distance equal to H or Hlo decides nothing, one ulp
// past it does; the rules on squares that all round to 0 and on the usable
// range switch exactly at their limits; and lengths within an ulp of their
// own thresholds, where rounding the length to single decides the
// comparison, are never decided against the definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "definition/candles.h"
#include "filter_series.h"
#include "kernels/generic/certify.h"

namespace teskorin::test {
namespace {

typedef double D2 __attribute__((vector_size(16)));
using C = Certify<D2>;

constexpr double kInf = std::numeric_limits<double>::infinity();
double Up(double x) { return std::nextafter(x, kInf); }
double Down(double x) { return std::nextafter(x, -kInf); }

// Bands at 0 with radius 0.5 and the given H and Hlo, usable.
C::Bands BandsAtZero(double high, double low) {
    C::Bands b{};
    b.average = D2{0.0, 0.0};
    b.averageRadius = D2{0.5, 0.5};
    b.halfWidthSquaredHigh = D2{high, high};
    b.halfWidthSquaredLow = D2{low, low};
    b.usable = D2{} == D2{};
    return b;
}

// x = 3.5 (lane 0) and -3.5 (lane 1): (|z| - e)^2 = 9 and (|z| + e)^2 = 16
// exactly.
TEST(CertifyBoundaries, OutsideOnlyPastHAndBetweenOnlyBelowHlo) {
    const D2 x{3.5, -3.5};
    struct Case {
        double high, low;
        bool outside, between;
    };
    const Case cases[] = {
        {9.0, 0.0, false, false},          // (|z| - e)^2 = H: undecided
        {Down(9.0), 0.0, true, false},     // an ulp below: outside
        {Up(9.0), 0.0, false, false},      // an ulp above: undecided
        {100.0, 16.0, false, false},       // (|z| + e)^2 = Hlo: undecided
        {100.0, Up(16.0), false, true},    // an ulp above: between
        {100.0, Down(16.0), false, false}  // an ulp below: undecided
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("H " + std::to_string(c.high) + " Hlo " + std::to_string(c.low));
        const C::Location at = C::Locate(x, BandsAtZero(c.high, c.low));
        const C::Decision is = C::DecisionOf(at);
        for (int lane = 0; lane < 2; ++lane) {
            EXPECT_EQ(at.outside[lane] != 0, c.outside) << "lane " << lane;
            EXPECT_EQ(at.between[lane] != 0, c.between) << "lane " << lane;
            EXPECT_EQ(is.decided[lane] != 0, c.outside || c.between);
            if (c.outside) {
                // Below the lower threshold (lane 1) or above the upper one.
                EXPECT_EQ(is.atMostLower[lane] != 0, lane == 1);
                EXPECT_EQ(is.atMostUpper[lane] != 0, lane == 1);
            }
            if (c.between) {
                EXPECT_EQ(is.atMostLower[lane], 0);
                EXPECT_NE(is.atMostUpper[lane], 0);
            }
        }
    }
    // Intervals that are not usable decide nothing, however far out.
    C::Bands unusable = BandsAtZero(1.0, 0.5);
    unusable.usable = D2{} != D2{};
    EXPECT_EQ(C::DecisionOf(C::Locate(D2{1e6, 0.0}, unusable)).decided[0], 0);
    // A variance that may be 0 or below (Hlo <= 0) is never "between",
    // not even at distance 0 with no radius.
    C::Bands flat = BandsAtZero(1.0, 0.0);
    flat.averageRadius = D2{0.0, 0.0};
    EXPECT_EQ(C::Locate(D2{0.0, 0.0}, flat).between[0], 0);
}

// A window whose sums are exact: every measure m, M = m.
C::Window Flat(double sumOfSquares, double m) {
    C::Window w{};
    w.sum = w.sumOfMagnitudes = D2{55 * m, 55 * m};
    w.sumOfSquares = D2{sumOfSquares, sumOfSquares};
    w.linearAverage = D2{m, m};
    w.largest = D2{m, m};
    return w;
}

// The least M whose allowance for the squares' drift exceeds `limit`.
double FirstMPast(const DriftScale& scale, double limit) {
    double m = std::sqrt(limit / scale.squares);
    while (scale.squares * (m * m) > limit) m = Down(m);
    while (scale.squares * (m * m) <= limit) m = Up(m);
    return m;
}

// Every square below 2^-150 rounds to 0, so H is its floor: where the sum
// of squares is below 2^-152 and so is the allowance for its drift, and
// nowhere else; the usable range ends at 2^125 (its drift below 2^119).
TEST(CertifyBoundaries, RulesOnTheSumsSwitchExactlyAtTheirLimits) {
    const DriftScale scale = DriftFor(64 + 2048);
    const double tiny = 0x1p-160;
    {
        const C::Allowance a(D2{tiny, tiny}, scale, false);
        ASSERT_EQ(a.noSquaresBelow[0], 0x1p-152);
        const double below = Down(0x1p-152);
        const C::Bands at = C::BandsOf<false, true>(Flat(0x1p-152, tiny), a);
        const C::Bands under = C::BandsOf<false, true>(Flat(below, tiny), a);
        EXPECT_NE(at.halfWidthSquaredHigh[0], 0x1p-960) << "the floor at the limit itself";
        EXPECT_EQ(under.halfWidthSquaredHigh[0], 0x1p-960) << "no floor an ulp below the limit";
    }
    // The drift's allowance: at most 2^-152 applies the rule, an ulp of M
    // more does not.
    const double past = FirstMPast(scale, 0x1p-152);
    EXPECT_EQ(C::Allowance(D2{Down(past), 0}, scale, false).noSquaresBelow[0], 0x1p-152);
    EXPECT_EQ(C::Allowance(D2{past, 0}, scale, false).noSquaresBelow[0], -kInf);

    // Usable: a sum of squares below 2^125, with a drift below 2^119.
    {
        const C::Allowance a(D2{1.0, 1.0}, scale, false);
        const C::Bands at = C::BandsOf<false, true>(Flat(0x1p125, 1.0), a);
        const C::Bands under = C::BandsOf<false, true>(Flat(Down(0x1p125), 1.0), a);
        EXPECT_EQ(at.usable[0], 0);
        EXPECT_NE(under.usable[0], 0);
    }
    const double wide = FirstMPast(scale, Down(0x1p119));
    EXPECT_EQ(C::Allowance(D2{Down(wide), 0}, scale, false).usableBelow[0], 0x1p125);
    EXPECT_EQ(C::Allowance(D2{wide, 0}, scale, false).usableBelow[0], -kInf);
}

// One measure: 54 older values drawn at random, then the newest, x, which
// lies within a few ulps of one of its own window's thresholds (its window
// includes it). The sums are slid from zero as the filter slides them; M is
// the window's largest |x|; compared, |x|. Wherever the filter decides, it
// decides as the definition does, for x rounded to single (body, lower
// shadow) or not (upper shadow).
struct Near {
    int decided = 0, undecided = 0, roundingDecides = 0;
};

void CheckNearThreshold(uint64_t seed, bool rounded, bool upperBand, Near& seen) {
    filter_series::Draws d(seed);
    double older[WindowLength - 1];
    WindowStatistics stats{0.0f, 0.0f, 0.0f};
    for (double& x : older) {
        x = 0.25 + d.Unit();  // 53 bits: a difference of floats far apart
        AccumulateStep(stats, x);
    }
    const auto threshold = [&](double x) {
        const Bands b = filter_series::BandsWithNewest(stats, x);
        return upperBand ? b.upper : b.lower;
    };
    double x = 1.0;
    for (int i = 0; i < 40; ++i) x = threshold(x);
    const float t = float(x);
    const double step = double(std::nextafter(t, 2 * t) - t) / 8;  // an eighth of an ulp
    const DriftScale scale = DriftFor(WindowLength);
    for (int j = -1600; j <= 1600; ++j) {
        const double candidate = double(t) + j * step;
        C::Window w{};
        double largest = std::fabs(candidate);
        for (double o : older) {
            C::Slide(w, D2{o, o}, D2{});
            largest = std::max(largest, std::fabs(o));
        }
        C::Slide(w, D2{candidate, candidate}, D2{});
        w.largest = D2{largest, largest};
        const C::Allowance a(w.largest, D2{std::fabs(candidate), std::fabs(candidate)}, scale,
                             rounded);
        const C::Decision is = C::Compare(D2{candidate, candidate}, C::BandsOf<false, true>(w, a));
        const Bands defined = filter_series::BandsWithNewest(stats, candidate);
        const double m = rounded ? double(float(candidate)) : candidate;
        const bool atMostLower = m <= double(defined.lower),
                   atMostUpper = m <= double(defined.upper);
        seen.roundingDecides += (candidate <= double(defined.upper)) != atMostUpper ||
                                (candidate <= double(defined.lower)) != atMostLower;
        if (is.decided[0] == 0) {
            ++seen.undecided;
            continue;
        }
        ++seen.decided;
        EXPECT_EQ(is.atMostLower[0] != 0, atMostLower)
            << "x " << candidate << " lower " << defined.lower << " seed " << seed;
        EXPECT_EQ(is.atMostUpper[0] != 0, atMostUpper)
            << "x " << candidate << " upper " << defined.upper << " seed " << seed;
    }
}

TEST(CertifyBoundaries, LengthsWithinAnUlpOfTheirThresholdsAreNeverDecidedWrongly) {
    for (const bool rounded : {true, false}) {
        for (const bool upperBand : {true, false}) {
            SCOPED_TRACE(std::string(rounded ? "rounded" : "unrounded") +
                         (upperBand ? ", upper" : ", lower"));
            Near seen;
            for (uint64_t seed = 1; seed <= 20; ++seed)
                CheckNearThreshold(seed, rounded, upperBand, seen);
            // Decided on both sides of a margin a few ulps wide, undecided
            // near the threshold, where the rounding of x decides.
            EXPECT_GT(seen.decided, 1000);
            EXPECT_GT(seen.undecided, 1000);
            if (rounded) {
                EXPECT_GT(seen.roundingDecides, 40);
            }
        }
    }
}

}  // namespace
}  // namespace teskorin::test
