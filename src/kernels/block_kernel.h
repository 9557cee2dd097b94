// The one generic body of every block path: one bar per lane, every lane
// doing exactly the one-bar-at-a-time sequence of operations, then the same
// classification, as lane-wise selects.
//
// Include only from a kernel translation unit, which defines the lane traits
// it instantiates BlockKernel<L> with:
//   D, F      vectors of W doubles and W floats (GCC vector extensions)
//   W         lanes
//   G         groups of W lanes interleaved, to hide latency
//   ThisPath  the Path this unit implements
//   Sqrt(D)   lane-wise square root
//   Widen(F), Narrow(D)  exact widening and round-to-nearest narrowing, one
//             instruction each (GCC 12 splits __builtin_convertvector of
//             eight lanes into two halves); Narrow's result is kept behind
//             TESKORIN_OPAQUE, so that no Widen(Narrow(x)) folds to x
//   MulAdd(a, b, c)  a * b + c; may be fused, because every use has a
//             product of two floats, which is exact in double
//   FloatFma, MulAddF(F, F, F)  whether a single-rounding float fused
//             multiply-add exists, and that operation
//   PairedFloats, F2, MulAddF2  whether the float sums of two groups may
//             share one vector F2 of 2 * W floats, and its fused multiply-add
// Everything here has internal linkage: each unit is built for its own
// instruction set, and a shared out-of-line copy could be picked by the
// linker for a processor that lacks it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "definition/round_to_single.h"
#include "kernels/block.h"

namespace teskorin {
namespace {

// Bars of measures a block needs: its own and the 54 before the first.
constexpr int32_t LeadIn = WindowLength - 1;
constexpr int32_t Span = BlockBars + LeadIn + MaxLanes;

enum Measure { Body, UpperShadowMeasure, LowerShadowMeasure, MeasureCount };

// Per bar of the span, each value rounded exactly as the one-bar-at-a-time
// definition rounds it: the measure x, SmoothingFactor * x and x * x in
// double; x in single precision for when that is exact; the direction.
struct Columns {
    alignas(64) double x[MeasureCount][Span];
    alignas(64) double fx[MeasureCount][Span];
    alignas(64) double xx[MeasureCount][Span];
    alignas(64) float xf[MeasureCount][Span];
    alignas(64) double direction[Span];              // +1 white, 0 doji, -1 black
    alignas(64) double blank[BlockBars + MaxLanes];  // 1 where an output bar's window is not finite
    // Every measure of the span is a float and they all sit on one grid of
    // 24 bits; see Accumulate.
    bool onOneGrid;
    // Every running value stays in the normal single range; see RoundBySplitting.
    bool inSplittingRange;
};

inline uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Unbiased exponent of a finite, nonzero double.
inline int32_t ExponentOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return int32_t((bits >> 52) & 0x7FF) - 1023;
}

// One lane, for the bars after the last whole vector.
struct OneLane {
    typedef double D __attribute__((vector_size(8)));
    typedef float F __attribute__((vector_size(4)));
    static constexpr int W = 1;
    static D Widen(F v) { return __builtin_convertvector(v, D); }
    static F Narrow(D v) {
        float rounded = float(v[0]);
        TESKORIN_OPAQUE(rounded);
        return F{rounded};
    }
};

template <class L>
struct BlockKernel {
    using D = typename L::D;
    using F = typename L::F;
    static constexpr int W = L::W;

    template <class V, class T>
    static V LoadAs(const T* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <class V, class T>
    static void StoreAs(T* p, V v) {
        std::memcpy(p, &v, sizeof v);
    }
    static D Load(const double* p) { return LoadAs<D>(p); }
    static F LoadF(const float* p) { return LoadAs<F>(p); }
    static void Store(float* p, F v) { StoreAs(p, v); }
    static D Splat(double x) { return D{} + x; }

    // What the fill learns about the span on the way.
    template <class T>
    struct SpanFacts {
        typename T::D largestMeasure{};  // |x|, lane-wise
        typename T::F smallestPrice;     // nonzero |price|, lane-wise
        typename T::F nonFinite{};       // nonzero where a price was NaN or infinite
        SpanFacts() { smallestPrice = typename T::F{} + __builtin_inff(); }
    };

    // Columns for `T::W` bars from span index i (bar `bar`). A bar with a
    // non-finite price computes as a flat bar at zero, which raises nothing.
    template <class T>
    static void FillLanes(const PriceSeries& p, int32_t bar, int32_t i, Columns& c,
                          SpanFacts<T>& facts) {
        using Dv = typename T::D;
        using Fv = typename T::F;
        typedef uint32_t Uv __attribute__((vector_size(sizeof(Fv))));
        typedef uint64_t Qv __attribute__((vector_size(sizeof(Dv))));
        Fv price[4] = {LoadAs<Fv>(p.open + bar), LoadAs<Fv>(p.high + bar), LoadAs<Fv>(p.low + bar),
                       LoadAs<Fv>(p.close + bar)};
        Uv bad{};
        for (const Fv& v : price) bad |= (Uv(v) & 0x7F800000u) == 0x7F800000u;
        for (Fv& v : price) {
            v = bad ? Fv{} : v;
            const Fv magnitude = Fv(Uv(v) & 0x7FFFFFFFu);
            facts.smallestPrice = ((magnitude != 0.0f) & (magnitude < facts.smallestPrice))
                                      ? magnitude
                                      : facts.smallestPrice;
        }
        facts.nonFinite = bad ? Fv{} + 1.0f : facts.nonFinite;
        const Fv o = price[0], h = price[1], l = price[2], cl = price[3];
        const auto falling = cl < o;
        const Dv top = T::Widen(falling ? o : cl), bottom = T::Widen(falling ? cl : o);
        const Dv x[MeasureCount] = {Dv(Qv(T::Widen(o) - T::Widen(cl)) & 0x7FFFFFFFFFFFFFFFull),
                                    T::Widen(h) - top, bottom - T::Widen(l)};
        const double factor = SmoothingFactor;
        for (int k = 0; k < MeasureCount; ++k) {
            StoreAs(c.x[k] + i, x[k]);
            StoreAs(c.fx[k] + i, factor * x[k]);
            StoreAs(c.xx[k] + i, x[k] * x[k]);
            StoreAs(c.xf[k] + i, T::Narrow(x[k]));
            const Dv magnitude = Dv(Qv(x[k]) & 0x7FFFFFFFFFFFFFFFull);
            facts.largestMeasure =
                magnitude > facts.largestMeasure ? magnitude : facts.largestMeasure;
        }
        StoreAs(c.direction + i, T::Widen(cl > o ? Fv{} + 1.0f : falling ? Fv{} - 1.0f : Fv{}));
    }

    template <class T>
    static void Gather(const SpanFacts<T>& f, double& largestMeasure, float& smallestPrice,
                       bool& nonFinite) {
        for (int lane = 0; lane < T::W; ++lane) {
            largestMeasure =
                f.largestMeasure[lane] > largestMeasure ? f.largestMeasure[lane] : largestMeasure;
            smallestPrice =
                f.smallestPrice[lane] < smallestPrice ? f.smallestPrice[lane] : smallestPrice;
            nonFinite |= f.nonFinite[lane] != 0.0f;
        }
    }

    // Fills the columns for bars first - LeadIn .. first + n - 1, then zeros
    // the rest of the span, so that lanes after the block's last bar compute
    // on zeros: no read past the caller's arrays and no floating-point
    // exception from leftovers.
    static void FillColumns(const PriceSeries& p, int32_t first, int32_t n, Columns& c) {
        const int32_t from = first - LeadIn, bars = n + LeadIn;
        using Wide = std::conditional_t<(W > 1), L, OneLane>;  // the fill needs real vectors
        SpanFacts<Wide> wide;
        SpanFacts<OneLane> narrow;
        int32_t i = 0;
        for (; i + W <= bars; i += W) FillLanes(p, from + i, i, c, wide);
        for (; i < bars; ++i) FillLanes(p, from + i, i, c, narrow);
        // The lanes computed read up to here.
        const int32_t read = LanesComputed(n) + LeadIn;
        for (; i < read; ++i) {
            for (int k = 0; k < MeasureCount; ++k)
                c.x[k][i] = c.fx[k][i] = c.xx[k][i] = c.xf[k][i] = 0;
            c.direction[i] = 0.0;
        }
        double largestMeasure = 0.0;
        float smallestPrice = __builtin_inff();
        bool nonFinite = false;
        Gather(wide, largestMeasure, smallestPrice, nonFinite);
        Gather(narrow, largestMeasure, smallestPrice, nonFinite);

        // Every measure is a difference of two prices, so a multiple of the
        // smallest price's unit in the last place; when the largest measure
        // is below 2^e(smallest price), all of them fit one 24-bit grid.
        c.onOneGrid = largestMeasure == 0.0 ||
                      (smallestPrice != __builtin_inff() &&
                       ExponentOf(largestMeasure) + 1 <=
                           (ExponentOf(smallestPrice) > -126 ? ExponentOf(smallestPrice) : -126));

        // Rounding by splitting matches the conversions for every double
        // whose rounding lies in the normal single range; see
        // RoundBySplitting for why these bounds keep every running value
        // there.
        c.inSplittingRange = largestMeasure <= 0x1p60 && smallestPrice >= 0x1p-37f;

        for (int32_t out = 0; out < read - LeadIn; ++out) c.blank[out] = out < n ? 0.0 : 1.0;
        if (nonFinite) {  // rare: find the windows that hold a bad price
            int32_t lastNonFinite = -WindowLength;
            for (int32_t j = 0; j < bars; ++j) {
                const int32_t bar = from + j;
                const float prices[4] = {p.open[bar], p.high[bar], p.low[bar], p.close[bar]};
                for (float v : prices)
                    if ((FloatBits(v) & 0x7F800000u) == 0x7F800000u) lastNonFinite = j;
                if (j >= LeadIn && lastNonFinite > j - WindowLength) c.blank[j - LeadIn] = 1.0;
            }
        }
    }

    struct LaneBands {
        D lower, upper;  // single-precision values, widened
    };

    // Thresholds from one measure's statistics (single-precision values,
    // widened); a lane whose variance is not positive takes no square root
    // and keeps the average.
    static LaneBands BandsOf(D average, D sum, D sumOfSquares) {
        const D variance = sumOfSquares - sum * sum / double(WindowLength);
        const auto positive = variance > 0.0;
        const D spread = positive ? variance / double(WindowLength - 1) : Splat(0.0);
        const D halfWidth = L::Sqrt(spread) * double(BandWidth);
        return {L::Widen(L::Narrow(positive ? average - halfWidth : average)),
                L::Widen(L::Narrow(positive ? average + halfWidth : average))};
    }

    // v rounded to single precision and widened again, without the
    // conversion unit (one pipe on some processors, the accumulation's
    // bottleneck): Veltkamp's splitting with 2^29 + 1 leaves the 53 - 29 = 24
    // leading bits of v, rounded to nearest, ties to even, which is
    // Widen(Narrow(v)) whenever |v| is 0 or lies in [2^-126, 2^128 - 2^103]
    // and the arithmetic rounds to nearest (float_lemmas_test checks both,
    // ties included).
    //
    // Why a block within inSplittingRange keeps every running value there.
    // Let every nonzero price be at least 2^-37 and every measure at most
    // 2^60. Prices are floats, so all are multiples of 2^-37-23 = 2^-60, and
    // so are the measures, their differences: a nonzero measure is at least
    // 2^-60.
    //  - sum: x + sum is a multiple of 2^-60 (rounding a multiple of 2^-60
    //    to 24 bits keeps it one), so nonzero means at least 2^-60; at most
    //    55 * 2^60.
    //  - sum of squares: x * x is a multiple of 2^-120 (rounded to double at
    //    or above 2^-67, where the double's unit is still 2^-119 or more),
    //    and so is every partial sum: nonzero means at least 2^-120; at most
    //    55 * 2^120 < 2^126.
    //  - average: c * a + f * x with c = SmoothingComplement, f =
    //    SmoothingFactor. A nonzero f * x is at least f * 2^-60 > 2^-65.
    //    Without x the value is c * a, at least 0.96 |a|. With x it can only
    //    cancel against c * a when |a| > 2^-66, whose unit is at least
    //    2^-89; c has 24 bits (unit 2^-24) and f * x is a multiple of
    //    2^-28 * 2^-60, so the sum is a multiple of 2^-113: nonzero means at
    //    least 2^-113. From there 54 steps without x shrink it by at most
    //    c^54 > 2^-3: never below 2^-116. At most 2^60.
    // The thresholds are rounded by conversions as before: a - h can cancel
    // to anything.
    static D RoundBySplitting(D v) {
        const D t = v * 536870913.0;  // 2^29 + 1
        return t - (t - v);
    }

    template <Accumulation Mode>
    static D RoundRunning(D v) {
        if constexpr (Mode == Accumulation::Veltkamp || Mode == Accumulation::VeltkampOneGrid)
            return RoundBySplitting(v);
        else
            return L::Widen(L::Narrow(v));
    }

    // The window statistics of the measures [K0, K0 + Measures) for Groups
    // groups of W consecutive bars; lane i of group g starts its window at
    // column lane0 + g * W + i. The Measures * Groups * 3 dependency chains
    // are independent, enough to hide the latency of a step: a whole block
    // takes one measure at a time, a short call all three at once.
    //
    // On one grid (see FillColumns) two accumulators need no double at all.
    // Each x is a float, so x + sum rounded to double and then to float is
    // the correctly rounded float sum (53 >= 2 * 24 + 2): one float add. And
    // x * x + sumOfSquares is a multiple of the grid's unit squared below
    // 64 * max(x)^2, so it fits 53 bits and its double rounding is exact:
    // one rounding to float, which a float fused multiply-add performs.
    // The average stays in double: c * average + f * x can need more bits.
    template <Accumulation Mode, int K0, int Measures, int Groups>
    static void Accumulate(const Columns& c, int32_t lane0, LaneBands (&t)[Groups][MeasureCount]) {
        constexpr bool kOneGrid =
            Mode == Accumulation::OneGrid || Mode == Accumulation::VeltkampOneGrid;
        // On one grid the float sums of two neighbouring groups share one
        // vector of twice the width: half the operations and registers.
        constexpr bool kPaired = kOneGrid && L::PairedFloats && Groups % 2 == 0;
        constexpr int kPairs = kPaired ? Groups / 2 : 1;
        using F2 = typename L::F2;
        const D complement = Splat(double(SmoothingComplement));
        D average[Measures][Groups], sum[Measures][Groups], sumOfSquares[Measures][Groups];
        F sumF[Measures][Groups], sumOfSquaresF[Measures][Groups];
        F2 sumF2[Measures][kPairs], sumOfSquaresF2[Measures][kPairs];
        for (int m = 0; m < Measures; ++m) {
            for (int g = 0; g < Groups; ++g) {
                average[m][g] = sum[m][g] = sumOfSquares[m][g] = D{};
                sumF[m][g] = sumOfSquaresF[m][g] = F{};
            }
            for (int h = 0; h < kPairs; ++h) sumF2[m][h] = sumOfSquaresF2[m][h] = F2{};
        }
        for (int32_t j = 0; j < WindowLength; ++j) {
            for (int m = 0; m < Measures; ++m) {
                const int k = K0 + m;
                for (int g = 0; g < Groups; ++g) {
                    const int32_t at = lane0 + g * W + j;
                    average[m][g] = RoundRunning<Mode>(
                        L::MulAdd(complement, average[m][g], Load(c.fx[k] + at)));
                    if constexpr (kPaired) {
                        if (g % 2 == 0) {
                            const F2 x = LoadAs<F2>(c.xf[k] + at);
                            sumF2[m][g / 2] = x + sumF2[m][g / 2];
                            sumOfSquaresF2[m][g / 2] = L::MulAddF2(x, x, sumOfSquaresF2[m][g / 2]);
                        }
                    } else if constexpr (kOneGrid) {
                        const F x = LoadF(c.xf[k] + at);
                        sumF[m][g] = x + sumF[m][g];
                        if constexpr (L::FloatFma)
                            sumOfSquaresF[m][g] = L::MulAddF(x, x, sumOfSquaresF[m][g]);
                        else
                            sumOfSquaresF[m][g] =
                                L::Narrow(Load(c.xx[k] + at) + L::Widen(sumOfSquaresF[m][g]));
                    } else {
                        sum[m][g] = RoundRunning<Mode>(Load(c.x[k] + at) + sum[m][g]);
                        sumOfSquares[m][g] =
                            RoundRunning<Mode>(Load(c.xx[k] + at) + sumOfSquares[m][g]);
                    }
                }
            }
        }
        for (int m = 0; m < Measures; ++m) {
            if constexpr (kPaired)
                for (int h = 0; h < kPairs; ++h) {  // each pair back into its two groups
                    std::memcpy(&sumF[m][2 * h], &sumF2[m][h], sizeof(F2));
                    std::memcpy(&sumOfSquaresF[m][2 * h], &sumOfSquaresF2[m][h], sizeof(F2));
                }
            for (int g = 0; g < Groups; ++g) {
                if constexpr (kOneGrid)
                    t[g][K0 + m] =
                        BandsOf(average[m][g], L::Widen(sumF[m][g]), L::Widen(sumOfSquaresF[m][g]));
                else
                    t[g][K0 + m] = BandsOf(average[m][g], sum[m][g], sumOfSquares[m][g]);
            }
        }
    }

    static D Magnitude(D v) {
        if constexpr (W == 1) {
            return __builtin_fabs(v);
        } else {
            typedef uint64_t Q __attribute__((vector_size(sizeof(D))));
            return D(Q(v) & 0x7FFFFFFFFFFFFFFFull);
        }
    }

    // 1 where the comparison holds, else 0 (also for NaN operands).
    template <class Comparison>
    static D Flag(Comparison holds) {
        if constexpr (W == 1)
            return D(holds);
        else
            return holds ? Splat(1.0) : Splat(0.0);
    }

    // The classification and composition of the one-bar-at-a-time code,
    // lane by lane, as arithmetic on 0/1 flags rather than chains of
    // selects: a scalar chain would branch on every bar, unpredictably.
    // Each chain "a ? p : b ? q : r" becomes the sum that picks the same
    // value for any outcome of the comparisons, NaN thresholds (overflowed
    // sums) included. Every value is a small whole number, exact in double.
    static void Compose(const Columns& c, int32_t lane0, const LaneBands (&t)[MeasureCount],
                        D& code, D& weight) {
        const int32_t own = lane0 + LeadIn;
        const D body = L::Widen(LoadF(c.xf[Body] + own));
        const D us = Load(c.x[UpperShadowMeasure] + own);
        const D ls = L::Widen(LoadF(c.xf[LowerShadowMeasure] + own));

        // Small if body <= lower, else Medium if body <= upper, else Large.
        const D notSmall = 1.0 - Flag(body <= t[Body].lower);
        const D bodyClass = 1.0 + notSmall + notSmall * (1.0 - Flag(body <= t[Body].upper));
        // Large if above the upper threshold, else Medium if above the lower
        // one and positive, else Small if positive, else None.
        const D large = Flag(us > t[UpperShadowMeasure].upper);
        const D positive = Flag(us > 0.0);
        const D medium = Flag(us > t[UpperShadowMeasure].lower) * positive;
        const D upperClass = 3.0 * large + (1.0 - large) * (positive + medium);
        // None if zero, else Small if positive and at most the lower
        // threshold, else Medium if positive and at most the upper one, else
        // Large (negative shadows too).
        const D lsPositive = Flag(ls > 0.0);
        const D notSmallLower = 1.0 - lsPositive * Flag(ls <= t[LowerShadowMeasure].lower);
        const D notMediumLower = 1.0 - lsPositive * Flag(ls <= t[LowerShadowMeasure].upper);
        const D lowerClass =
            (1.0 - Flag(ls == 0.0)) * (1.0 + notSmallLower + notSmallLower * notMediumLower);

        const D direction = Load(c.direction + own);
        const D white = Flag(direction > 0.0), black = Flag(direction < 0.0);
        const D doji = 1.0 - white - black;
        const D upperAtLeastLower = Flag(us >= ls);
        const D scale = white * (4.0 + bodyClass) + black * (3.0 - bodyClass) +
                        doji * (3.0 + upperAtLeastLower);
        const D shadowSign = 1.0 - 2.0 * black;  // dojis take the white signs
        const D bodyTerm = (white + black) * shadowSign * (64.0 + 16.0 * bodyClass) +
                           doji * (128.0 * upperAtLeastLower - 64.0);

        const auto blank = Load(c.blank + lane0) != 0.0;
        const D noValue = Splat(double(NoValue));
        // The code is never negative; rounding downward, which the caller may
        // have set, would make a code of 0 the sum 0 + (3 - 3) = -0.
        code = blank ? noValue : Magnitude(16.0 * scale + 4.0 * upperClass + (3.0 - lowerClass));
        weight = blank ? noValue
                       : bodyTerm + shadowSign * (4.0 * upperClass) -
                             shadowSign * (4.0 * (3.0 - lowerClass));
    }

    // Groups * W consecutive bars from lane0.
    template <Accumulation Mode, int Groups>
    static void Group(const Columns& c, int32_t lane0, BlockResult& out, BlockBands* bands) {
        LaneBands t[Groups][MeasureCount];
        if constexpr (Groups * MeasureCount <= L::G) {
            Accumulate<Mode, 0, MeasureCount, Groups>(c, lane0, t);
        } else {
            Accumulate<Mode, Body, 1, Groups>(c, lane0, t);
            Accumulate<Mode, UpperShadowMeasure, 1, Groups>(c, lane0, t);
            Accumulate<Mode, LowerShadowMeasure, 1, Groups>(c, lane0, t);
        }
        for (int g = 0; g < Groups; ++g) {
            const int32_t at = lane0 + g * W;
            if (bands) {
                Store(bands->bodyLower + at, L::Narrow(t[g][Body].lower));
                Store(bands->bodyUpper + at, L::Narrow(t[g][Body].upper));
                Store(bands->upperShadowLower + at, L::Narrow(t[g][UpperShadowMeasure].lower));
                Store(bands->upperShadowUpper + at, L::Narrow(t[g][UpperShadowMeasure].upper));
                Store(bands->lowerShadowLower + at, L::Narrow(t[g][LowerShadowMeasure].lower));
                Store(bands->lowerShadowUpper + at, L::Narrow(t[g][LowerShadowMeasure].upper));
            }
            D code, weight;
            Compose(c, at, t[g], code, weight);
            Store(out.code + at, L::Narrow(code));
            Store(out.weight + at, L::Narrow(weight));
        }
    }

    // Whole groups of L::G, then the rest in the fewest vectors that hold it,
    // rounded up to a power of two to keep the instantiations few: a short
    // call computes about as many lanes as it has bars.
    static int32_t LastGroupVectors(int32_t n) {
        const int32_t vectors = (n % (L::G * W) + W - 1) / W;
        int32_t rounded = 1;
        while (rounded < vectors) rounded *= 2;
        return vectors == 0 ? 0 : rounded;
    }
    // Lanes computed for n bars; the fill zeros the columns they read.
    static int32_t LanesComputed(int32_t n) {
        return n / (L::G * W) * (L::G * W) + LastGroupVectors(n) * W;
    }

    template <Accumulation Mode>
    static void AllGroups(const Columns& c, int32_t n, BlockResult& out, BlockBands* bands) {
        int32_t lane0 = 0;
        for (; lane0 + L::G * W <= n; lane0 += L::G * W) Group<Mode, L::G>(c, lane0, out, bands);
        switch (LastGroupVectors(n)) {
            case 0: return;
            case 1: return Group<Mode, 1>(c, lane0, out, bands);
            case 2: return Group<Mode, (L::G >= 2 ? 2 : L::G)>(c, lane0, out, bands);
            case 4: return Group<Mode, (L::G >= 4 ? 4 : L::G)>(c, lane0, out, bands);
            default: return Group<Mode, L::G>(c, lane0, out, bands);
        }
    }

    // Whether the arithmetic rounds to nearest, found by arithmetic rather
    // than by reading the control register: rounding by splitting is exact
    // only then. Under a rounding mode the caller chose, blocks take the
    // conversions, which round as the reference does in any mode.
    static bool RoundsToNearest() {
        double one = 1.0;
        TESKORIN_OPAQUE(one);
        return one + 0x1p-54 == 1.0 && one + 0x1.8p-53 == 1.0 + 0x1p-52 && -one - 0x1p-54 == -1.0;
    }

    static Path Run(const PriceSeries& prices, int32_t first, int32_t n, BlockResult& out,
                    BlockBands* bands) {
        static_assert(BlockBars % (L::G * W) == 0, "a block is whole groups");
        Columns columns;
        FillColumns(prices, first, n, columns);
        const bool split = columns.inSplittingRange && RoundsToNearest();
        out.accumulation = columns.onOneGrid
                               ? (split ? Accumulation::VeltkampOneGrid : Accumulation::OneGrid)
                               : (split ? Accumulation::Veltkamp : Accumulation::Conversions);
        switch (out.accumulation) {
            case Accumulation::Conversions:
                AllGroups<Accumulation::Conversions>(columns, n, out, bands);
                break;
            case Accumulation::OneGrid:
                AllGroups<Accumulation::OneGrid>(columns, n, out, bands);
                break;
            case Accumulation::Veltkamp:
                AllGroups<Accumulation::Veltkamp>(columns, n, out, bands);
                break;
            case Accumulation::VeltkampOneGrid:
                AllGroups<Accumulation::VeltkampOneGrid>(columns, n, out, bands);
                break;
        }
        return L::ThisPath;
    }

    // The tests' entry to Compose: rows laid into the columns one per lane.
    static void ComposeRows(const ComposeRow* rows, int32_t n, float* code, float* weight) {
        static_assert(BlockBars % W == 0, "a block is whole vectors");
        Columns c;
        std::memset(&c, 0, sizeof c);
        float bands[2 * MeasureCount][BlockBars + MaxLanes] = {};
        for (int32_t i = 0; i < n; ++i) {
            const ComposeRow& r = rows[i];
            c.xf[Body][LeadIn + i] = r.body;
            c.x[UpperShadowMeasure][LeadIn + i] = r.upperShadow;
            c.xf[LowerShadowMeasure][LeadIn + i] = r.lowerShadow;
            c.direction[LeadIn + i] = double(r.direction);
            const float six[] = {r.bodyLower,        r.bodyUpper,        r.upperShadowLower,
                                 r.upperShadowUpper, r.lowerShadowLower, r.lowerShadowUpper};
            for (int t = 0; t < 2 * MeasureCount; ++t) bands[t][i] = six[t];
        }
        for (int32_t lane0 = 0; lane0 < n; lane0 += W) {
            LaneBands t[MeasureCount];
            for (int k = 0; k < MeasureCount; ++k)
                t[k] = {L::Widen(LoadF(bands[2 * k] + lane0)),
                        L::Widen(LoadF(bands[2 * k + 1] + lane0))};
            D laneCode, laneWeight;
            Compose(c, lane0, t, laneCode, laneWeight);
            float codes[W], weights[W];
            StoreAs(codes, L::Narrow(laneCode));
            StoreAs(weights, L::Narrow(laneWeight));
            for (int lane = 0; lane < W && lane0 + lane < n; ++lane) {
                code[lane0 + lane] = codes[lane];
                weight[lane0 + lane] = weights[lane];
            }
        }
    }
};

}  // namespace
}  // namespace teskorin

// Defines a unit's kernel and compose hook from its lane traits.
#define TESKORIN_DEFINE_KERNEL(Name, Lanes)                                                       \
    Path CandleBlock##Name(const PriceSeries& prices, int32_t first, int32_t n, BlockResult& out, \
                           BlockBands* bands) {                                                   \
        return BlockKernel<Lanes>::Run(prices, first, n, out, bands);                             \
    }                                                                                             \
    void ComposeRows##Name(const ComposeRow* rows, int32_t n, float* code, float* weight) {       \
        BlockKernel<Lanes>::ComposeRows(rows, n, code, weight);                                   \
    }
