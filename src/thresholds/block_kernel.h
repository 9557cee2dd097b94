// The one generic body of every block path: one bar per lane, every lane
// doing exactly the one-bar-at-a-time sequence of operations, then the same
// classification, as lane-wise selects.
//
// Include only from a kernel translation unit, which defines the lane traits
// it instantiates BlockKernel<L> with:
//   D, F      vectors of W doubles and W floats (GCC vector extensions)
//   W         lanes
//   G         groups of W lanes interleaved, to hide latency
//   Path      the KernelPath this unit implements
//   Sqrt(D)   lane-wise square root
//   Widen(F), Narrow(D)  exact widening and round-to-nearest narrowing, one
//             instruction each (GCC 12 splits __builtin_convertvector of
//             eight lanes into two halves); Narrow's result is kept behind
//             TESKORIN_KEEP_ROUNDED, so that no Widen(Narrow(x)) folds to x
//   MulAdd(a, b, c)  a * b + c; may be fused, because every use has a
//             product of two floats, which is exact in double
//   FloatFma, MulAddF(F, F, F)  whether a single-rounding float fused
//             multiply-add exists, and that operation
// Everything here has internal linkage: each unit is built for its own
// instruction set, and a shared out-of-line copy could be picked by the
// linker for a processor that lacks it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "thresholds/block.h"
#include "thresholds/round_to_single.h"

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
        TESKORIN_KEEP_ROUNDED(rounded);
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
                                      ? magnitude : facts.smallestPrice;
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
            facts.largestMeasure = magnitude > facts.largestMeasure ? magnitude : facts.largestMeasure;
        }
        StoreAs(c.direction + i, T::Widen(cl > o ? Fv{} + 1.0f : falling ? Fv{} - 1.0f : Fv{}));
    }

    template <class T>
    static void Gather(const SpanFacts<T>& f, double& largestMeasure, float& smallestPrice,
                       bool& nonFinite) {
        for (int lane = 0; lane < T::W; ++lane) {
            largestMeasure = f.largestMeasure[lane] > largestMeasure ? f.largestMeasure[lane] : largestMeasure;
            smallestPrice = f.smallestPrice[lane] < smallestPrice ? f.smallestPrice[lane] : smallestPrice;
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
        for (; i < Span; ++i) {
            for (int k = 0; k < MeasureCount; ++k) c.x[k][i] = c.fx[k][i] = c.xx[k][i] = c.xf[k][i] = 0;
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

        for (int32_t out = 0; out < BlockBars + MaxLanes; ++out) c.blank[out] = out < n ? 0.0 : 1.0;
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

    struct Thresholds {
        D lower, upper;  // single-precision values, widened
    };

    // Thresholds from one measure's statistics; a lane whose variance is not
    // positive takes no square root and keeps the average.
    static Thresholds Bands(F average, F sum, F sumOfSquares) {
        const D s = L::Widen(sum);
        const D variance = L::Widen(sumOfSquares) - s * s / double(WindowLength);
        const auto positive = variance > 0.0;
        const D spread = positive ? variance / double(WindowLength - 1) : Splat(0.0);
        const D halfWidth = L::Sqrt(spread) * double(BandWidth);
        const D avg = L::Widen(average);
        return {L::Widen(L::Narrow(positive ? avg - halfWidth : avg)),
                L::Widen(L::Narrow(positive ? avg + halfWidth : avg))};
    }

    // The window statistics of one measure for G groups of W consecutive
    // bars; lane i of group g starts its window at column lane0 + g * W + i.
    // The 3 * G dependency chains are independent, enough to hide the
    // latency of a widen, multiply-add and narrow per step.
    //
    // On one grid (see FillColumns) two accumulators need no double at all.
    // Each x is a float, so x + sum rounded to double and then to float is
    // the correctly rounded float sum (53 >= 2 * 24 + 2): one float add. And
    // x * x + sumOfSquares is a multiple of the grid's unit squared below
    // 64 * max(x)^2, so it fits 53 bits and its double rounding is exact:
    // one rounding to float, which a float fused multiply-add performs.
    // The average stays in double: c * average + f * x can need more bits.
    template <bool OnOneGrid>
    static void Accumulate(const Columns& c, int k, int32_t lane0, F (&average)[L::G],
                           F (&sum)[L::G], F (&sumOfSquares)[L::G]) {
        const D complement = Splat(double(SmoothingComplement));
        for (int g = 0; g < L::G; ++g) average[g] = sum[g] = sumOfSquares[g] = F{};
        for (int32_t j = 0; j < WindowLength; ++j) {
            for (int g = 0; g < L::G; ++g) {
                const int32_t at = lane0 + g * W + j;
                average[g] = L::Narrow(L::MulAdd(complement, L::Widen(average[g]), Load(c.fx[k] + at)));
                if constexpr (OnOneGrid) {
                    const F x = LoadF(c.xf[k] + at);
                    sum[g] = x + sum[g];
                    if constexpr (L::FloatFma)
                        sumOfSquares[g] = L::MulAddF(x, x, sumOfSquares[g]);
                    else
                        sumOfSquares[g] = L::Narrow(Load(c.xx[k] + at) + L::Widen(sumOfSquares[g]));
                } else {
                    sum[g] = L::Narrow(Load(c.x[k] + at) + L::Widen(sum[g]));
                    sumOfSquares[g] = L::Narrow(Load(c.xx[k] + at) + L::Widen(sumOfSquares[g]));
                }
            }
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
    static void Compose(const Columns& c, int32_t lane0, const Thresholds (&t)[3], D& code,
                        D& weight) {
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
        const D lowerClass = (1.0 - Flag(ls == 0.0)) * (1.0 + notSmallLower + notSmallLower * notMediumLower);

        const D direction = Load(c.direction + own);
        const D white = Flag(direction > 0.0), black = Flag(direction < 0.0);
        const D doji = 1.0 - white - black;
        const D upperAtLeastLower = Flag(us >= ls);
        const D scale = white * (4.0 + bodyClass) + black * (3.0 - bodyClass) + doji * (3.0 + upperAtLeastLower);
        const D shadowSign = 1.0 - 2.0 * black;  // dojis take the white signs
        const D bodyTerm = (white + black) * shadowSign * (64.0 + 16.0 * bodyClass) +
                           doji * (128.0 * upperAtLeastLower - 64.0);

        const auto blank = Load(c.blank + lane0) != 0.0;
        const D noValue = Splat(double(NoValueMarker));
        code = blank ? noValue : 16.0 * scale + 4.0 * upperClass + (3.0 - lowerClass);
        weight = blank ? noValue
                       : bodyTerm + shadowSign * (4.0 * upperClass) -
                             shadowSign * (4.0 * (3.0 - lowerClass));
    }

    // G * W consecutive bars from lane0.
    template <bool OnOneGrid>
    static void Group(const Columns& c, int32_t lane0, BlockResult& out, BlockBands* bands) {
        Thresholds t[L::G][MeasureCount];
        for (int k = 0; k < MeasureCount; ++k) {
            F average[L::G], sum[L::G], sumOfSquares[L::G];
            Accumulate<OnOneGrid>(c, k, lane0, average, sum, sumOfSquares);
            for (int g = 0; g < L::G; ++g) t[g][k] = Bands(average[g], sum[g], sumOfSquares[g]);
        }
        for (int g = 0; g < L::G; ++g) {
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

    static KernelPath Run(const PriceSeries& prices, int32_t first, int32_t n, BlockResult& out,
                          BlockBands* bands) {
        static_assert(BlockBars % (L::G * W) == 0, "a block is whole groups");
        Columns columns;
        FillColumns(prices, first, n, columns);
        out.onOneGrid = columns.onOneGrid;
        if (columns.onOneGrid)
            for (int32_t lane0 = 0; lane0 < n; lane0 += L::G * W) Group<true>(columns, lane0, out, bands);
        else
            for (int32_t lane0 = 0; lane0 < n; lane0 += L::G * W) Group<false>(columns, lane0, out, bands);
        return L::Path;
    }
};

}  // namespace
}  // namespace teskorin
