// The one generic body of every block path: one bar per lane, every lane
// doing exactly the one-bar-at-a-time sequence of operations, then the same
// classification, as lane-wise selects.
//
// Include only from a kernel translation unit, after defining the lane
// traits `Lanes`:
//   D, F      vectors of W doubles and W floats (GCC vector extensions)
//   W         lanes
//   G         groups of W lanes interleaved, to hide latency
//   Path      the KernelPath this unit implements
//   Sqrt(D)   lane-wise square root
//   Widen(F), Narrow(D)  exact widening and round-to-nearest narrowing, one
//             instruction each (GCC 12 splits __builtin_convertvector of
//             eight lanes into two halves)
//   MulAdd(a, b, c)  a * b + c; may be fused, because every use has a
//             product of two floats, which is exact in double
// Everything here has internal linkage: each unit is built for its own
// instruction set, and a shared out-of-line copy could be picked by the
// linker for a processor that lacks it.
#pragma once

#include <cstdint>
#include <cstring>

#include "thresholds/block.h"

namespace teskorin {
namespace {

// Bars of measures a block needs: its own and the 54 before the first.
constexpr int32_t LeadIn = WindowLength - 1;
constexpr int32_t Span = BlockBars + LeadIn + MaxLanes;

enum Measure { Body, UpperShadowMeasure, LowerShadowMeasure, MeasureCount };

// Per bar of the span, each value rounded exactly as the one-bar-at-a-time
// definition rounds it: the measure x, SmoothingFactor * x and x * x in
// double, and x in single precision for when that is exact.
struct Columns {
    alignas(64) double x[MeasureCount][Span];
    alignas(64) double fx[MeasureCount][Span];
    alignas(64) double xx[MeasureCount][Span];
    alignas(64) float xf[MeasureCount][Span];
    alignas(64) double direction[Span];         // +1 white, 0 doji, -1 black
    alignas(64) double blank[BlockBars + MaxLanes];  // 1 where an output bar's window is not finite
    bool measuresAreFloats;  // every x of the span is exactly a float
};

inline bool IsFinite(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;  // no comparison: raises nothing on NaN
}

// Fills the columns for bars from - LeadIn .. from + n - 1, then zeros the
// rest of the span, so that lanes after the block's last bar compute on
// zeros: no read past the caller's arrays and no floating-point exception
// from leftovers.
inline void FillColumns(const PriceSeries& p, int32_t from, int32_t n, Columns& c) {
    const double factor = SmoothingFactor;
    const int32_t bars = n + LeadIn;
    int32_t lastNonFinite = -WindowLength;
    bool floats = true;
    for (int32_t i = 0; i < bars; ++i) {
        const int32_t bar = from - LeadIn + i;
        float o = p.open[bar], h = p.high[bar], l = p.low[bar], cl = p.close[bar];
        if (!(IsFinite(o) && IsFinite(h) && IsFinite(l) && IsFinite(cl))) {
            o = h = l = cl = 0.0f;
            lastNonFinite = i;
        }
        const double top = cl < o ? o : cl;
        const double bottom = cl < o ? cl : o;
        const double x[MeasureCount] = {__builtin_fabs(double(o) - double(cl)), double(h) - top,
                                        bottom - double(l)};
        for (int k = 0; k < MeasureCount; ++k) {
            c.x[k][i] = x[k];
            c.fx[k][i] = factor * x[k];
            c.xx[k][i] = x[k] * x[k];
            c.xf[k][i] = float(x[k]);
            floats &= double(c.xf[k][i]) == x[k];
        }
        c.direction[i] = cl > o ? 1.0 : cl < o ? -1.0 : 0.0;
        if (i >= LeadIn) c.blank[i - LeadIn] = lastNonFinite > i - WindowLength ? 1.0 : 0.0;
    }
    for (int32_t i = bars; i < Span; ++i) {
        for (int k = 0; k < MeasureCount; ++k) c.x[k][i] = c.fx[k][i] = c.xx[k][i] = c.xf[k][i] = 0;
        c.direction[i] = 0.0;
    }
    for (int32_t i = n; i < BlockBars + MaxLanes; ++i) c.blank[i] = 1.0;
    c.measuresAreFloats = floats;
}

template <class L>
struct BlockKernel {
    using D = typename L::D;
    using F = typename L::F;
    static constexpr int W = L::W;

    static D Load(const double* p) {
        D v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static F LoadF(const float* p) {
        F v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
    static D Splat(double x) { return D{} + x; }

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
    // latency of a widen, multiply-add and narrow per step. When every
    // measure of the block is exactly a float, the sum is kept in single
    // precision: rounding the double sum of two floats to float gives the
    // correctly rounded float sum (53 >= 2 * 24 + 2), one addition instead
    // of two conversions around one.
    template <bool MeasuresAreFloats>
    static void Accumulate(const Columns& c, int k, int32_t lane0, F (&average)[L::G],
                           F (&sum)[L::G], F (&sumOfSquares)[L::G]) {
        const D complement = Splat(double(SmoothingComplement));
        for (int g = 0; g < L::G; ++g) average[g] = sum[g] = sumOfSquares[g] = F{};
        for (int32_t j = 0; j < WindowLength; ++j) {
            for (int g = 0; g < L::G; ++g) {
                const int32_t at = lane0 + g * W + j;
                average[g] = L::Narrow(L::MulAdd(complement, L::Widen(average[g]), Load(c.fx[k] + at)));
                if (MeasuresAreFloats)
                    sum[g] = LoadF(c.xf[k] + at) + sum[g];
                else
                    sum[g] = L::Narrow(Load(c.x[k] + at) + L::Widen(sum[g]));
                sumOfSquares[g] = L::Narrow(Load(c.xx[k] + at) + L::Widen(sumOfSquares[g]));
            }
        }
    }

    // The classification of the one-bar-at-a-time code, lane by lane, with
    // each chain of conditions kept in its order so that lanes holding NaN
    // thresholds (overflowed sums) select what the scalar code selects.
    static D Code(const Columns& c, int32_t lane0, const Thresholds (&t)[3]) {
        const int32_t own = lane0 + LeadIn;
        const D one = Splat(1.0), two = Splat(2.0), three = Splat(3.0), zero = Splat(0.0);
        const D body = L::Widen(L::Narrow(Load(c.x[Body] + own)));
        const D us = Load(c.x[UpperShadowMeasure] + own);
        const D ls = L::Widen(L::Narrow(Load(c.x[LowerShadowMeasure] + own)));

        const D bodyClass =
            body <= t[Body].lower ? one : body <= t[Body].upper ? two : three;
        const D upperClass = us > t[UpperShadowMeasure].upper ? three
                             : (us > t[UpperShadowMeasure].lower) & (us > 0.0) ? two
                             : us > 0.0 ? one
                                        : zero;
        const D lowerClass = ls == 0.0 ? zero
                             : (ls > 0.0) & (ls <= t[LowerShadowMeasure].lower) ? one
                             : (ls > 0.0) & (ls <= t[LowerShadowMeasure].upper) ? two
                                                                                 : three;
        const D direction = Load(c.direction + own);
        const D scale = direction > 0.0 ? 4.0 + bodyClass
                        : direction < 0.0 ? 3.0 - bodyClass
                        : us >= ls ? Splat(4.0)
                                   : three;
        const D code = 16.0 * scale + 4.0 * upperClass + (3.0 - lowerClass);
        return Load(c.blank + lane0) != 0.0 ? Splat(-1.0) : code;
    }

    // G * W consecutive bars from lane0.
    template <bool MeasuresAreFloats>
    static void Group(const Columns& c, int32_t lane0, BlockResult& out) {
        Thresholds t[L::G][MeasureCount];
        for (int k = 0; k < MeasureCount; ++k) {
            F average[L::G], sum[L::G], sumOfSquares[L::G];
            Accumulate<MeasuresAreFloats>(c, k, lane0, average, sum, sumOfSquares);
            for (int g = 0; g < L::G; ++g) t[g][k] = Bands(average[g], sum[g], sumOfSquares[g]);
        }
        for (int g = 0; g < L::G; ++g) {
            const int32_t at = lane0 + g * W;
            BlockBands& b = out.bands;
            Store(b.bodyLower + at, L::Narrow(t[g][Body].lower));
            Store(b.bodyUpper + at, L::Narrow(t[g][Body].upper));
            Store(b.upperShadowLower + at, L::Narrow(t[g][UpperShadowMeasure].lower));
            Store(b.upperShadowUpper + at, L::Narrow(t[g][UpperShadowMeasure].upper));
            Store(b.lowerShadowLower + at, L::Narrow(t[g][LowerShadowMeasure].lower));
            Store(b.lowerShadowUpper + at, L::Narrow(t[g][LowerShadowMeasure].upper));
            Store(out.code + at, L::Narrow(Code(c, at, t[g])));
        }
    }

    static KernelPath Run(const PriceSeries& prices, int32_t first, int32_t n, BlockResult& out) {
        Columns columns;
        FillColumns(prices, first, n, columns);
        static_assert(BlockBars % (L::G * W) == 0, "a block is whole groups");
        if (columns.measuresAreFloats)
            for (int32_t lane0 = 0; lane0 < n; lane0 += L::G * W) Group<true>(columns, lane0, out);
        else
            for (int32_t lane0 = 0; lane0 < n; lane0 += L::G * W) Group<false>(columns, lane0, out);
        return L::Path;
    }
};

}  // namespace
}  // namespace teskorin
