// The columns: each bar's measures, rounded as the definition rounds them,
// laid out for the accumulation, and what the fill learns about a span of
// bars on the way (which accumulation it allows, which bars have a value).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "definition/blanking.h"
#include "kernels/generic/vectors.h"
#include "kernels/kernel.h"
#include "kernels/splitting.h"

namespace teskorin {
namespace {

// Bars of measures a block needs: its own and the 54 before the first.
constexpr int32_t LeadIn = WindowLength - 1;
constexpr int32_t Span = BlockBars + LeadIn + MaxLanes;

enum Measure { Body, UpperShadowMeasure, LowerShadowMeasure, MeasureCount };

// The three measures (definition/candles.h: BodySize, UpperShadow,
// LowerShadow) of a bar in each lane, from its prices widened to double:
// the body's top and bottom selected as the definition selects them, and
// open - close, whose sign is the bar's direction (a difference of floats
// in double is 0 only where they are equal).
template <class Dv>
__attribute__((always_inline)) inline void MeasuresOf(Dv open, Dv high, Dv low, Dv close,
                                                      Dv (&x)[MeasureCount], Dv& openMinusClose) {
    typedef uint64_t Qv __attribute__((vector_size(sizeof(Dv))));
    const auto falling = close < open;
    const Dv top = falling ? open : close, bottom = falling ? close : open;
    openMinusClose = open - close;
    x[Body] = Dv(Qv(openMinusClose) & 0x7FFFFFFFFFFFFFFFull);
    x[UpperShadowMeasure] = high - top;
    x[LowerShadowMeasure] = bottom - low;
}

// Per bar of the span, each value rounded exactly as the one-bar-at-a-time
// definition rounds it: the measure x, SmoothingFactor * x and x * x in
// double; x in single precision for when that is exact; the direction.
// x * x is filled only for the accumulations that read it.
struct Columns {
    alignas(64) double x[MeasureCount][Span];
    alignas(64) double fx[MeasureCount][Span];
    alignas(64) double xx[MeasureCount][Span];
    alignas(64) float xf[MeasureCount][Span];
    alignas(64) double direction[Span];  // +1 white, 0 doji, -1 black
    // All ones where a price of the bar is not finite: kept, because the
    // prices under the lead-in may be gone, overwritten by the results of
    // the block before when an output overlaps them.
    alignas(64) uint32_t nonFinite[Span];
    alignas(64) double blank[BlockBars + MaxLanes];  // 1 where an output bar has no value
    // Every measure of the span is a float and they all sit on one grid of
    // 24 bits; see WindowAccumulation.
    bool onOneGrid;
    // Every running value stays in the normal single range; see RoundBySplitting.
    bool inSplittingRange;
};

template <class L>
struct ColumnFill {
    // What the fill learns about the span, per lane. The smallest nonzero
    // |price| is kept as its bits less one, compared as unsigned integers:
    // magnitudes order as their bits, and zero wraps to the largest value, so
    // one minimum per bar skips it. Each fact is one accumulator across the
    // span, updated once per vector of bars: updating it once per price was
    // a dependency chain that cost a quarter of the fill.
    template <class T>
    struct LaneFacts {
        typedef uint32_t U __attribute__((vector_size(sizeof(typename T::F))));
        typename T::D largestMeasure{};  // |x|
        U smallestPriceBitsLessOne;
        typename T::F nonFinite{};  // nonzero where a price was NaN or infinite
        LaneFacts() { smallestPriceBitsLessOne = U{} + 0xFFFFFFFFu; }
    };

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
        template <class T>
        void Gather(const LaneFacts<T>& f) {
            for (int lane = 0; lane < T::W; ++lane) {
                largestMeasure = f.largestMeasure[lane] > largestMeasure ? f.largestMeasure[lane]
                                                                         : largestMeasure;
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
    };

    // Columns for `T::W` bars from span index i (bar `bar`). A bar with a
    // non-finite price computes as a flat bar at zero, which raises nothing.
    template <class T>
    static void FillLanes(const PriceSeries& p, int32_t bar, int32_t i, Columns& c,
                          LaneFacts<T>& facts) {
        using Dv = typename T::D;
        using Fv = typename T::F;
        typedef uint32_t Uv __attribute__((vector_size(sizeof(Fv))));
        typedef uint64_t Qv __attribute__((vector_size(sizeof(Dv))));
        Fv price[4] = {LoadAs<Fv>(p.open + bar), LoadAs<Fv>(p.high + bar), LoadAs<Fv>(p.low + bar),
                       LoadAs<Fv>(p.close + bar)};
        Uv bad{};
        for (const Fv& v : price) bad |= (Uv(v) & 0x7F800000u) == 0x7F800000u;
        // Not StoreAs: GCC 12 deduces this dependent vector type as its element.
        std::memcpy(c.nonFinite + i, &bad, sizeof bad);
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
        Dv x[MeasureCount], openMinusClose;
        MeasuresOf(o, h, l, cl, x, openMinusClose);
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

    // Columns [i0, i0 + count) for the bars from `bar` on.
    static Facts FillBars(const PriceSeries& p, int32_t bar, int32_t i0, int32_t count,
                          Columns& c) {
        using Wide = std::conditional_t<(L::W > 1), L, OneLane>;  // the fill needs real vectors
        LaneFacts<Wide> wide;
        LaneFacts<OneLane> narrow;
        int32_t i = 0;
        for (; i + L::W <= count; i += L::W) FillLanes(p, bar + i, i0 + i, c, wide);
        // Fewer than W bars remain; saying so spares GCC a false warning of
        // overflow on 32-bit targets.
        for (int32_t rest = 0; rest < L::W && i < count; ++rest, ++i)
            FillLanes(p, bar + i, i0 + i, c, narrow);
        Facts facts;
        facts.Gather(wide);
        facts.Gather(narrow);
        return facts;
    }

    // With the columns of the span (bars first - LeadIn .. first + n - 1)
    // filled and `facts` true of them (or of more bars around them, which
    // only makes the conditions stricter): zeros the columns up to `read`
    // that lanes past the block read, so that those lanes compute on zeros
    // (no floating-point exception from leftovers), decides the
    // accumulation's conditions and marks the bars without a value.
    static void FinishSpan(int32_t first, int32_t n, int32_t read, const Facts& facts, Columns& c) {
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

        // The float sums of one grid square x by a fused multiply-add where
        // there is one; everything else reads x * x.
        if (!c.onOneGrid || !L::FloatFma)
            for (int k = 0; k < MeasureCount; ++k)
                for (int32_t i = 0; i < read; ++i) c.xx[k][i] = c.x[k][i] * c.x[k][i];

        for (int32_t out = n; out < read - LeadIn; ++out) c.blank[out] = 1.0;
        if (!facts.nonFinite) {
            for (int32_t out = 0; out < n; ++out)
                c.blank[out] = HasValue(first + out, 0) ? 0.0 : 1.0;
            return;
        }
        // Rare: count the bad bars of each window, span index j's being
        // j - LeadIn .. j.
        int32_t nonFiniteBars = 0;
        for (int32_t j = 0; j < n + LeadIn; ++j) {
            nonFiniteBars += c.nonFinite[j] != 0;
            if (j >= WindowLength) nonFiniteBars -= c.nonFinite[j - WindowLength] != 0;
            if (j >= LeadIn)
                c.blank[j - LeadIn] = HasValue(first + j - LeadIn, nonFiniteBars) ? 0.0 : 1.0;
        }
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
};

}  // namespace
}  // namespace teskorin
