// The one generic body of every block path: one bar per lane, every lane
// doing exactly the one-bar-at-a-time sequence of operations, then the same
// classification, as lane-wise selects.
//
// Include only from a kernel translation unit, which defines the lane traits
// it instantiates BlockKernel<L> with:
//   D, F      vectors of W doubles and W floats (GCC vector extensions)
//   W         lanes
//   G         groups of W lanes computed together
//   Chains    running averages one accumulation loop may keep in flight
//             (each with its sums); when a multiple of three, the three
//             measures of Chains / 3 groups share each loop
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
#include "kernels/splitting.h"

namespace teskorin {
namespace {

// Keeps a loaded vector in one register for all its uses. GCC 12 otherwise
// folds the load into one use and loads again for the other: with AVX-512
// that doubled the loads of the paired float sums, which mostly cross a
// cache line, and took away the gain of pairing them.
#if defined(__AVX512F__)
#define TESKORIN_IN_REGISTER(value) __asm__("" : "+v"(value))
#elif (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define TESKORIN_IN_REGISTER(value) __asm__("" : "+x"(value))
#elif defined(__aarch64__)
#define TESKORIN_IN_REGISTER(value) __asm__("" : "+w"(value))
#else
#define TESKORIN_IN_REGISTER(value) (void)(value)
#endif

// Bars of measures a block needs: its own and the 54 before the first.
constexpr int32_t LeadIn = WindowLength - 1;
constexpr int32_t Span = BlockBars + LeadIn + MaxLanes;

enum Measure { Body, UpperShadowMeasure, LowerShadowMeasure, MeasureCount };

// Per bar of the span, each value rounded exactly as the one-bar-at-a-time
// definition rounds it: the measure x, SmoothingFactor * x and x * x in
// double; x in single precision for when that is exact; the direction.
// x * x is filled only for the accumulations that read it.
struct Columns {
    alignas(64) double x[MeasureCount][Span];
    alignas(64) double fx[MeasureCount][Span];
    alignas(64) double xx[MeasureCount][Span];
    alignas(64) float xf[MeasureCount][Span];
    alignas(64) double direction[Span];              // +1 white, 0 doji, -1 black
    // All ones where a price of the bar is not finite: kept, because the
    // prices under the lead-in may be gone, overwritten by the results of
    // the block before when result overlaps them.
    alignas(64) uint32_t nonFinite[Span];
    alignas(64) double blank[BlockBars + MaxLanes];  // 1 where an output bar's window is not finite
    // Every measure of the span is a float and they all sit on one grid of
    // 24 bits; see Accumulate.
    bool onOneGrid;
    // Every running value stays in the normal single range; see RoundBySplitting.
    bool inSplittingRange;
};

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

    // What the fill learns about the span on the way. The smallest nonzero
    // |price| is kept as its bits less one, compared as unsigned integers:
    // magnitudes order as their bits, and zero wraps to the largest value, so
    // one minimum per bar skips it. Each fact is one accumulator across the
    // span, updated once per vector of bars: updating it once per price was
    // a dependency chain that cost a quarter of the fill.
    template <class T>
    struct SpanFacts {
        typedef uint32_t U __attribute__((vector_size(sizeof(typename T::F))));
        typename T::D largestMeasure{};  // |x|, lane-wise
        U smallestPriceBitsLessOne;      // lane-wise
        typename T::F nonFinite{};       // nonzero where a price was NaN or infinite
        SpanFacts() { smallestPriceBitsLessOne = U{} + 0xFFFFFFFFu; }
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
        StoreAs(c.nonFinite + i, bad);
        Uv key[4];
        for (int k = 0; k < 4; ++k) {
            price[k] = bad ? Fv{} : price[k];
            key[k] = (Uv(price[k]) & 0x7FFFFFFFu) - 1u;
        }
        const auto smaller = [](Uv a, Uv b) { return a < b ? a : b; };
        facts.smallestPriceBitsLessOne =
            smaller(facts.smallestPriceBitsLessOne,
                    smaller(smaller(key[0], key[1]), smaller(key[2], key[3])));
        facts.nonFinite = bad ? Fv{} + 1.0f : facts.nonFinite;
        // Widened once and selected in double: the conversions share one
        // pipe with the narrowing below on some processors.
        const Dv o = T::Widen(price[0]), h = T::Widen(price[1]), l = T::Widen(price[2]),
                 cl = T::Widen(price[3]);
        const auto falling = cl < o;
        const Dv top = falling ? o : cl, bottom = falling ? cl : o;
        const Dv x[MeasureCount] = {Dv(Qv(o - cl) & 0x7FFFFFFFFFFFFFFFull), h - top, bottom - l};
        const double factor = SmoothingFactor;
        Dv magnitude[MeasureCount];
        for (int k = 0; k < MeasureCount; ++k) {
            StoreAs(c.x[k] + i, x[k]);
            StoreAs(c.fx[k] + i, factor * x[k]);
            StoreAs(c.xf[k] + i, T::Narrow(x[k]));
            magnitude[k] = Dv(Qv(x[k]) & 0x7FFFFFFFFFFFFFFFull);
        }
        static_assert(MeasureCount == 3, "the largest of three");
        const auto larger = [](Dv a, Dv b) { return a > b ? a : b; };
        facts.largestMeasure =
            larger(facts.largestMeasure, larger(magnitude[0], larger(magnitude[1], magnitude[2])));
        StoreAs(c.direction + i, cl > o ? Dv{} + 1.0 : falling ? Dv{} - 1.0 : Dv{});
    }

    template <class T>
    static void Gather(const SpanFacts<T>& f, double& largestMeasure, float& smallestPrice,
                       bool& nonFinite) {
        for (int lane = 0; lane < T::W; ++lane) {
            largestMeasure =
                f.largestMeasure[lane] > largestMeasure ? f.largestMeasure[lane] : largestMeasure;
            const uint32_t bitsLessOne = f.smallestPriceBitsLessOne[lane];
            float lanePrice = __builtin_inff();  // no nonzero price in this lane
            if (bitsLessOne != 0xFFFFFFFFu) {
                const uint32_t bits = bitsLessOne + 1u;
                std::memcpy(&lanePrice, &bits, sizeof lanePrice);
            }
            smallestPrice = lanePrice < smallestPrice ? lanePrice : smallestPrice;
            nonFinite |= f.nonFinite[lane] != 0.0f;
        }
    }

    // What a fill learned, gathered across lanes.
    struct Facts {
        double largestMeasure = 0.0;
        float smallestPrice = __builtin_inff();
        bool nonFinite = false;
        void Add(const Facts& o) {
            largestMeasure = o.largestMeasure > largestMeasure ? o.largestMeasure : largestMeasure;
            smallestPrice = o.smallestPrice < smallestPrice ? o.smallestPrice : smallestPrice;
            nonFinite |= o.nonFinite;
        }
    };

    // Columns [i0, i0 + count) for the bars from `bar` on.
    static Facts FillBars(const PriceSeries& p, int32_t bar, int32_t i0, int32_t count,
                          Columns& c) {
        using Wide = std::conditional_t<(W > 1), L, OneLane>;  // the fill needs real vectors
        SpanFacts<Wide> wide;
        SpanFacts<OneLane> narrow;
        int32_t i = 0;
        for (; i + W <= count; i += W) FillLanes(p, bar + i, i0 + i, c, wide);
        // Fewer than W bars remain; saying so spares GCC a false warning of
        // overflow on 32-bit targets.
        for (int32_t rest = 0; rest < W && i < count; ++rest, ++i)
            FillLanes(p, bar + i, i0 + i, c, narrow);
        Facts facts;
        Gather(wide, facts.largestMeasure, facts.smallestPrice, facts.nonFinite);
        Gather(narrow, facts.largestMeasure, facts.smallestPrice, facts.nonFinite);
        return facts;
    }

    // With the columns of the span (bars first - LeadIn .. first + n - 1)
    // filled and `facts` true of them (or of more bars around them, which
    // only makes the conditions stricter): zeros the columns after them that
    // the lanes computed read, so that those lanes compute on zeros (no
    // floating-point exception from leftovers), decides the accumulation's
    // conditions and marks the bars without a value.
    static void FinishSpan(int32_t n, const Facts& facts, Columns& c) {
        const int32_t read = LanesComputed(n) + LeadIn;
        for (int32_t i = n + LeadIn; i < read; ++i) {
            for (int k = 0; k < MeasureCount; ++k) c.x[k][i] = c.fx[k][i] = c.xf[k][i] = 0;
            c.direction[i] = 0.0;
        }

        // Every measure is a difference of two prices, so a multiple of the
        // smallest price's unit in the last place; when the largest measure
        // is below 2^e(smallest price), all of them fit one 24-bit grid.
        const double largestMeasure = facts.largestMeasure;
        const float smallestPrice = facts.smallestPrice;
        c.onOneGrid = largestMeasure == 0.0 ||
                      (smallestPrice != __builtin_inff() &&
                       ExponentOf(largestMeasure) + 1 <=
                           (ExponentOf(smallestPrice) > -126 ? ExponentOf(smallestPrice) : -126));

        // Rounding by splitting matches the conversions for every double
        // whose rounding lies in the normal single range; see
        // RoundBySplitting for why these bounds keep every running value
        // there.
        c.inSplittingRange = InSplittingRange(largestMeasure, smallestPrice);

        // The float sums of one grid square x by a fused multiply-add
        // where there is one; everything else reads x * x.
        if (!c.onOneGrid || !L::FloatFma)
            for (int k = 0; k < MeasureCount; ++k)
                for (int32_t i = 0; i < read; ++i) c.xx[k][i] = c.x[k][i] * c.x[k][i];

        for (int32_t out = 0; out < read - LeadIn; ++out) c.blank[out] = out < n ? 0.0 : 1.0;
        if (facts.nonFinite) {  // rare: find the windows that hold a bad price
            int32_t lastNonFinite = -WindowLength;
            for (int32_t j = 0; j < n + LeadIn; ++j) {
                if (c.nonFinite[j]) lastNonFinite = j;
                if (j >= LeadIn && lastNonFinite > j - WindowLength) c.blank[j - LeadIn] = 1.0;
            }
        }
    }

    // Fills the columns for bars first - LeadIn .. first + n - 1.
    static void FillColumns(const PriceSeries& p, int32_t first, int32_t n, Columns& c) {
        FinishSpan(n, FillBars(p, first - LeadIn, 0, n + LeadIn, c), c);
    }

    // The next block's columns from the last ones: the previous block had
    // BlockBars bars, so the last LeadIn of them are the new lead-in, moved
    // to the front instead of filled again (x * x is made again when needed).
    // The two ranges never overlap, so the copies are fixed-size memcpy,
    // which the compiler inlines.
    static void CarryLeadIn(Columns& c) {
        static_assert(BlockBars >= LeadIn, "the lead-in and its source do not overlap");
        for (int k = 0; k < MeasureCount; ++k) {
            std::memcpy(c.x[k], c.x[k] + BlockBars, sizeof(double) * LeadIn);
            std::memcpy(c.fx[k], c.fx[k] + BlockBars, sizeof(double) * LeadIn);
            std::memcpy(c.xf[k], c.xf[k] + BlockBars, sizeof(float) * LeadIn);
        }
        std::memcpy(c.direction, c.direction + BlockBars, sizeof(double) * LeadIn);
        std::memcpy(c.nonFinite, c.nonFinite + BlockBars, sizeof(uint32_t) * LeadIn);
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

    template <Accumulation Mode>
    static D RoundRunning(D v) {
        if constexpr (Mode == Accumulation::Veltkamp || Mode == Accumulation::VeltkampOneGrid)
            return RoundBySplitting(v);  // kernels/splitting.h
        else
            return L::Widen(L::Narrow(v));
    }

    // The window statistics of the measures [K0, K0 + Measures) for Groups
    // groups of W consecutive bars into t[0 .. Groups); lane i of group g
    // starts its window at column lane0 + g * W + i. The Measures * Groups
    // running averages are independent dependency chains, as many as the
    // registers hold (L::Chains), to hide the latency of a step.
    //
    // On one grid (see FillColumns) two accumulators need no double at all.
    // Each x is a float, so x + sum rounded to double and then to float is
    // the correctly rounded float sum (53 >= 2 * 24 + 2): one float add. And
    // x * x + sumOfSquares is a multiple of the grid's unit squared below
    // 64 * max(x)^2, so it fits 53 bits and its double rounding is exact:
    // one rounding to float, which a float fused multiply-add performs.
    // The average stays in double: c * average + f * x can need more bits.
    template <Accumulation Mode, int K0, int Measures, int Groups>
    static void Accumulate(const Columns& c, int32_t lane0, LaneBands (*t)[MeasureCount]) {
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
                            F2 x = LoadAs<F2>(c.xf[k] + at);
                            TESKORIN_IN_REGISTER(x);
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

    // Groups * W consecutive bars from lane0. Never inlined: GCC inlined
    // the smaller instances into the series loop, each with stack of its
    // own, and a call then took more than 32 KiB.
    template <Accumulation Mode, int Groups>
    __attribute__((noinline)) static void Group(const Columns& c, int32_t lane0, BlockResult& out,
                                                BlockBands* bands) {
        LaneBands t[Groups][MeasureCount];
        constexpr int kAllMeasures = L::Chains / MeasureCount;  // groups one loop takes whole
        if constexpr (Groups <= kAllMeasures) {
            Accumulate<Mode, 0, MeasureCount, Groups>(c, lane0, t);
        } else if constexpr (L::Chains % MeasureCount == 0 && Groups % kAllMeasures == 0) {
            for (int g0 = 0; g0 < Groups; g0 += kAllMeasures)
                Accumulate<Mode, 0, MeasureCount, kAllMeasures>(c, lane0 + g0 * W, t + g0);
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

    // Picks the accumulation the block's conditions allow and runs it.
    static void AccumulateBlock(const Columns& columns, int32_t n, BlockResult& out,
                                BlockBands* bands) {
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
    }

    // One block, first >= WindowLength, 1 <= n <= BlockBars.
    static Path Run(const PriceSeries& prices, int32_t first, int32_t n, BlockResult& out,
                    BlockBands* bands) {
        static_assert(BlockBars % (L::G * W) == 0, "a block is whole groups");
        static_assert(BlockBars >= LeadIn, "a block's lead-in lies in the block before");
        Columns columns;
        FillColumns(prices, first, n, columns);
        AccumulateBlock(columns, n, out, bands);
        return L::ThisPath;
    }

    // A whole series, count > WindowLength, bars WindowLength .. count - 1
    // into `result` (see SeriesKernelFn). Oldest first, each block carries
    // its lead-in over from the one before, and its conditions are judged on
    // the previous block's bars and its own, a superset of its span.
    static Path RunSeries(const PriceSeries& prices, int32_t count, bool weight, bool newestFirst,
                          float* result) {
        Columns columns;
        BlockResult out;
        if (newestFirst) {
            for (int32_t first = WindowLength + (count - 1 - WindowLength) / BlockBars * BlockBars;
                 first >= WindowLength; first -= BlockBars) {
                const int32_t n = count - first < BlockBars ? count - first : BlockBars;
                FillColumns(prices, first, n, columns);
                AccumulateBlock(columns, n, out, nullptr);
                std::memcpy(result + first, weight ? out.weight : out.code,
                            sizeof(float) * size_t(n));
            }
            return L::ThisPath;
        }
        Facts previous;
        for (int32_t first = WindowLength; first < count; first += BlockBars) {
            const int32_t n = count - first < BlockBars ? count - first : BlockBars;
            Facts facts;
            if (first == WindowLength) {
                facts = FillBars(prices, first - LeadIn, 0, LeadIn, columns);
            } else {
                CarryLeadIn(columns);
                facts = previous;
            }
            previous = FillBars(prices, first, LeadIn, n, columns);
            facts.Add(previous);
            FinishSpan(n, facts, columns);
            AccumulateBlock(columns, n, out, nullptr);
            std::memcpy(result + first, weight ? out.weight : out.code, sizeof(float) * size_t(n));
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
    }                                                                                             \
    Path CandleSeries##Name(const PriceSeries& prices, int32_t count, bool weight,                \
                            bool newestFirst, float* result) {                                    \
        return BlockKernel<Lanes>::RunSeries(prices, count, weight, newestFirst, result);         \
    }
