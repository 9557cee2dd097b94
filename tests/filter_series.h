// Series for the tests of the filtered path, which decides a bar from cheap
// bounds on its window statistics and recomputes it when a measure lies
// close to a threshold. Each kind stresses one way the bounds can mislead.
//
// Every platform builds the same bits: values come from the raw 64-bit
// draws of std::mt19937_64 (whose output the standard fixes; the
// distributions' is not), through double +, -, *, /, sqrt and exact
// functions (nearbyint, ldexp, nextafter) only, no libm function whose last
// bit varies, and are rounded to float once per price.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "definition/candles.h"
#include "fixtures.h"

namespace teskorin::test {

struct NamedSeries {
    std::string name;
    Series bars;
};

namespace filter_series {

class Draws {
public:
    explicit Draws(uint64_t seed) : rng_(seed) {}
    double Unit() { return double(rng_() >> 11) * 0x1p-53; }  // [0, 1), exact
    bool Chance(double p) { return Unit() < p; }
    int64_t Below(int64_t n) { return int64_t(rng_() % uint64_t(n)); }
    // A bell on (-2, 2) with variance 1/3: four uniforms, no logarithm.
    double Bell() { return Unit() + Unit() + Unit() + Unit() - 2.0; }

private:
    std::mt19937_64 rng_;
};

inline float Price(double x) { return RoundToSingle(x); }

inline void SetBar(Series& s, size_t k, double open, double high, double low, double close) {
    s.Set(k, Price(open), Price(high), Price(low), Price(close));
}

// A random walk near 100 on a 0.01 grid unless changed.
struct WalkShape {
    double ticksPerUnit = 100;  // price grid; 0 leaves prices unrounded
    double start = 100;         // the level the walk reverts to
    double move = 0.8;          // close-to-close step, scaled by a Bell
    double revert = 0.01;       // share of the distance to start taken back per bar
    double shadow = 0.4;
    double doji = 0.05;       // share of bars with open == close
    double bareShadow = 0.1;  // share of shadows of length 0
    double inconsistent = 0;  // share of bars with high below the body or low above it
    double scale = 1;         // applied after the grid, clamped to the float range
};

template <class Change>
WalkShape Shaped(const Change& change) {
    WalkShape w;
    change(w);
    return w;
}

// The walk without a grid, scaled by `scale`.
inline WalkShape ScaledWalk(double scale, double move = 0.8) {
    return Shaped([&](WalkShape& w) {
        w.ticksPerUnit = 0;
        w.move = move;
        w.shadow = move / 2;
        w.scale = scale;
    });
}

inline WalkShape AroundZero(WalkShape w, double revert) {
    w.start = 0;
    w.revert = revert;
    return w;
}

inline Series Walk(size_t n, uint64_t seed, const WalkShape& w) {
    Draws d(seed);
    const auto grid = [&](double x) {
        return w.ticksPerUnit > 0 ? std::nearbyint(x * w.ticksPerUnit) / w.ticksPerUnit : x;
    };
    const double limit = double(std::numeric_limits<float>::max());
    const auto price = [&](double x) { return std::clamp(x * w.scale, -limit, limit); };
    Series s(n);
    double level = grid(w.start);
    for (size_t k = 0; k < n; ++k) {
        const double open = level;
        const double close =
            d.Chance(w.doji) ? open : grid(open + w.move * d.Bell() + w.revert * (w.start - open));
        const double top = std::max(open, close), bottom = std::min(open, close);
        const auto shadow = [&] { return w.shadow * std::fabs(d.Bell()); };
        double high = d.Chance(w.bareShadow) ? top : grid(top + shadow());
        double low = d.Chance(w.bareShadow) ? bottom : grid(bottom - shadow());
        if (d.Chance(w.inconsistent)) high = grid(top - shadow());
        if (d.Chance(w.inconsistent)) low = grid(bottom + shadow());
        SetBar(s, k, price(open), price(high), price(low), price(close));
        level = close;
    }
    return s;
}

// Two bars with both shadows negative in every 512, at 200 and at 400;
// shadows 100 times longer from 256 on. A sum of magnitudes the filter left
// behind after the first understates the window of the second.
inline Series SparseNegative(size_t n, uint64_t seed) {
    Draws d(seed);
    Series s(n);
    double level = 100;
    for (size_t k = 0; k < n; ++k) {
        const size_t at = k % 512;
        const double open = level, close = open + 0.8 * d.Bell() + 0.01 * (100 - open);
        const double top = std::max(open, close), bottom = std::min(open, close);
        const double length = at < 256 ? 0.004 : 0.4;
        const double upper = length * std::fabs(d.Bell()), lower = length * std::fabs(d.Bell());
        const bool negative = at == 200 || at == 400;
        SetBar(s, k, open, negative ? top - upper : top + upper,
               negative ? bottom + lower : bottom - lower, close);
        level = close;
    }
    return s;
}

// Long flat stretches at a level, joined by a gap (measures stay 0) and by
// a single bar that moves.
inline Series Flat(size_t n) {
    Series s(n);
    const size_t stretch = n / 4;
    const double levels[] = {100, 100.5, 99.75, 101};
    for (size_t k = 0; k < n; ++k) {
        const size_t segment = std::min<size_t>(k / stretch, 3);
        const double level = levels[segment];
        if (segment == 2 && k == 2 * stretch)  // the moving bar: 100.5 down to 99.75
            SetBar(s, k, levels[1], levels[1] + 0.25, levels[2] - 0.5, levels[2]);
        else
            SetBar(s, k, level, level, level, level);
    }
    return s;
}

inline Series Alternating(size_t n) {
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        if (k % 2 == 0)
            SetBar(s, k, 100, 101.25, 99.5, 101);
        else
            SetBar(s, k, 100.5, 101.25, 100, 100);
    }
    return s;
}

// Measures of about 0.7, 0.3 and 0.1 off the binary grid: float sums leave
// variances of 1.1e-5 and 2.1e-6 for the body and the upper shadow, and
// -7.2e-8 for the lower shadow.
inline Series Steady(size_t n) {
    Series s(n);
    for (size_t k = 0; k < n; ++k) SetBar(s, k, 100, 101, 99.9, 100.7);
    return s;
}

inline Series Outliers(size_t n, uint64_t seed) {
    Series s = Walk(n, seed, WalkShape());
    Draws d(seed + 1);
    const double typical = 0.5;
    for (size_t k = 0; k < n; ++k) {
        const bool giant = k == n / 3 || k == 2 * n / 3 || k == n - 3;
        if (!giant && !d.Chance(1.0 / 150)) continue;
        const double spike = typical * (giant ? 1e12 : 1e6) * (1 + d.Unit());
        const double top = std::max(s.open[k], s.close[k]);
        const double bottom = std::min(s.open[k], s.close[k]);
        switch (d.Below(3)) {
            case 0: s.high[k] = Price(top + spike); break;
            case 1: s.low[k] = Price(bottom - spike); break;
            default:  // a body spike; the next bar opens back on the walk
                s.close[k] = Price(s.open[k] + spike);
                s.high[k] = std::max(s.high[k], s.close[k]);
                break;
        }
    }
    return s;
}

// A walk between about -2e38 and 2e38, and every 50th bar from -FLT_MAX to
// FLT_MAX.
inline Series NearMax(size_t n, uint64_t seed) {
    Series s = Walk(n, seed, AroundZero(ScaledWalk(1e36, 40), 0.05));
    const float largest = std::numeric_limits<float>::max();
    for (size_t k = 25; k < n; k += 50) s.high[k] = largest, s.low[k] = -largest;
    return s;
}

// At every site a single bad price and, 8 bars on, a short run of bad
// bars; the sites lie far enough apart that bars with a value lie between.
inline Series NonFinite(size_t n, uint64_t seed) {
    Series s = Walk(n, seed, WalkShape());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    size_t site = 0;
    for (size_t k = 60; k < n; k += 120, ++site) {
        switch (site % 4) {
            case 0: s.close[k] = nan; break;
            case 1: s.high[k] = inf; break;
            case 2: s.low[k] = -inf; break;
            default: s.open[k] = inf; break;
        }
        for (size_t j = k + 8; j < std::min(n, k + 10 + site % 3); ++j) {
            if (site % 2 == 0)
                s.Set(j, nan, nan, nan, nan);
            else
                s.high[j] = inf, s.low[j] = -inf;
        }
    }
    return s;
}

// Bars with the top of the body at 0 or 2^-149 off it and the other
// prices on floats next to powers of two, so the measures sit at, just off
// and (being differences) between the floats at binade edges. Each stretch
// keeps near one edge, so that the thresholds are there too.
inline Series BinadeEdges(size_t n, uint64_t seed) {
    static const int edges[] = {-149, -126, -125, -100, -64, -1, 24, 100};
    const size_t count = sizeof edges / sizeof edges[0];
    const size_t stretch = std::max<size_t>(n / count, 1);
    Draws d(seed);
    const auto nearPower = [&](int exponent) {  // 2^exponent or one of its float neighbours
        float v = std::ldexp(1.0f, std::max(exponent, -149));
        switch (d.Below(4)) {
            case 0: v = std::nextafter(v, 0.0f); break;
            case 1: v = std::nextafter(v, std::numeric_limits<float>::infinity()); break;
            default: break;
        }
        return v;
    };
    static const float offsets[] = {0.0f, 0.0f, 0x1p-149f, -0x1p-149f};
    Series s(n);
    for (size_t k = 0; k < n; ++k) {
        const int e = edges[std::min(k / stretch, count - 1)];
        const float top = offsets[d.Below(4)];
        const float bottom = d.Chance(0.3) ? top : -nearPower(e + int(d.Below(3)) - 1);
        const float high = nearPower(e + int(d.Below(3)) - 1);
        const float low = d.Chance(0.5) ? -nearPower(e + 1) : Price(double(bottom) - nearPower(e));
        if (d.Chance(0.5))
            s.Set(k, bottom, high, low, top);
        else
            s.Set(k, top, high, low, bottom);
    }
    return s;
}

// ---- Bars tied to their own thresholds ------------------------------------

enum TiedMeasures : unsigned { TieBody = 1, TieUpper = 2, TieLower = 4, TieAll = 7 };

// One bar with the top of its body at 0, so that the body (0 - bottom) and
// the upper shadow (high - 0) are exactly the floats chosen; the lower
// shadow is the double bottom - low, rounded when compared.
struct TopAtZero {
    float body, high, low;
    bool white;
    float Open() const { return white ? 0.0f - body : 0.0f; }
    float Close() const { return white ? 0.0f : 0.0f - body; }
    float Bottom() const { return 0.0f - body; }
};

// A measure of the newest bar as the window sees it and as it is compared.
struct Trial {
    double inWindow;
    double compared;
};

inline Trial BodyTrial(const TopAtZero& b) {
    const float o = b.Open(), c = b.Close();
    return {BodySize(&o, &c, 0), RoundToSingle(BodySize(&o, &c, 0))};
}

inline Trial UpperTrial(const TopAtZero& b) {
    const float o = b.Open(), c = b.Close();
    const double x = UpperShadow(&o, &b.high, &c, 0);
    return {x, x};
}

inline Trial LowerTrial(const TopAtZero& b) {
    const float o = b.Open(), c = b.Close();
    const double x = LowerShadow(&o, &b.low, &c, 0);
    return {x, RoundToSingle(x)};
}

// The bands of a measure whose window is `older` (the WindowLength - 1
// bars before the newest, accumulated from zero) then x: the last step of
// AccumulateWindow, so the bands are the definition's.
inline Bands BandsWithNewest(WindowStatistics older, double x) {
    AccumulateStep(older, x);
    return BandsFromStatistics(older);
}

template <class Measure>
WindowStatistics OlderBars(const Measure& measure, int32_t bar) {
    WindowStatistics stats{0.0f, 0.0f, 0.0f};
    for (int32_t j = bar - (WindowLength - 1); j < bar; ++j) AccumulateStep(stats, measure(j));
    return stats;
}

inline bool WithinOneUlp(double x, float t) {
    const float inf = std::numeric_limits<float>::infinity();
    return x >= double(std::nextafter(t, -inf)) && x <= double(std::nextafter(t, inf));
}

// Sets `*parameter` (the body, the high or the low of `bar`) so that the
// measure as compared equals the chosen threshold of its window, which
// includes the bar: x <- threshold(x) until it stops moving, then the
// float neighbours of that point, nearest first. Returns whether the tie is
// exact; failing that the parameter is left at a point within one ulp, if
// any was found.
template <class TrialOf, class ParameterFor>
bool Tie(TopAtZero& bar, float* parameter, const WindowStatistics& older, bool upperBand,
         const TrialOf& trialOf, const ParameterFor& parameterFor) {
    const auto threshold = [&](float p) {
        *parameter = p;
        const Bands b = BandsWithNewest(older, trialOf(bar).inWindow);
        return upperBand ? b.upper : b.lower;
    };
    float p = *parameter;
    for (int i = 0; i < 40; ++i) {
        const float next = parameterFor(threshold(p));
        if (next == p) break;
        p = next;
    }
    const float inf = std::numeric_limits<float>::infinity();
    float up = p, down = std::nextafter(p, -inf), nearOne = p;
    bool foundNear = false;
    for (int step = 0; step < 4; ++step) {
        for (const float q : {up, down}) {
            const float t = threshold(q);
            const double compared = trialOf(bar).compared;
            if (compared == double(t)) return true;
            if (!foundNear && WithinOneUlp(compared, t)) foundNear = true, nearOne = q;
        }
        up = std::nextafter(up, inf);
        down = std::nextafter(down, -inf);
    }
    *parameter = nearOne;
    return false;
}

// Tie on the preferred band, else on the other: at some windows no float
// is its own threshold (the threshold jumps a few ulps past it).
template <class TrialOf, class ParameterFor>
bool TieEitherBand(TopAtZero& bar, float* parameter, const WindowStatistics& older, bool upperFirst,
                   const TrialOf& trialOf, const ParameterFor& parameterFor) {
    const float start = *parameter;
    if (Tie(bar, parameter, older, upperFirst, trialOf, parameterFor)) return true;
    const float nearFirst = *parameter;
    *parameter = start;
    if (Tie(bar, parameter, older, !upperFirst, trialOf, parameterFor)) return true;
    *parameter = nearFirst;
    return false;
}

// A series whose bars from WindowLength - 1 on have the `tied` measures
// equal to one of their own thresholds, either band at random, and the
// others drawn at random. Tied measures shrink by about 1% a bar (a
// zero-seeded average plus half the spread of values that keep shrinking
// stays below them), so when one has fallen by 2^40 the bar is drawn at
// random instead and the decay starts again. Where no float ties (float
// sums jitter the threshold by a few ulps as the measure moves, and it can
// step past every candidate), the bar before is drawn again, up to three
// times; what still misses is left within one ulp where possible.
inline Series TiedToThresholds(size_t n, uint64_t seed, unsigned tied) {
    Draws d(seed);
    Series s(n);
    const float* o = s.open.data();
    const float* h = s.high.data();
    const float* l = s.low.data();
    const float* c = s.close.data();
    // With the lower shadow tied, bodies far below it keep bottom - low exact.
    const double levels[] = {tied & TieLower ? 0x1p-10 : 0.25, 1.0, 1.0}, floorShare = 0x1p-40;
    const auto draw = [&](double level) { return Price(level * 2 * d.Unit()); };
    const auto high = [](float t) { return t; };
    const auto body = [](float t) { return std::max(t, 0.0f); };
    std::vector<uint8_t> retries(n, 0);
    for (size_t k = 0; k < n; ++k) {
        const int32_t at = int32_t(k);
        const bool full = at >= WindowLength - 1;
        WindowStatistics older[3] = {};
        bool decayed = false;
        if (full) {
            older[0] = OlderBars([&](int32_t j) { return BodySize(o, c, j); }, at);
            older[1] = OlderBars([&](int32_t j) { return UpperShadow(o, h, c, j); }, at);
            older[2] = OlderBars([&](int32_t j) { return LowerShadow(o, l, c, j); }, at);
            for (int m = 0; m < 3; ++m)
                decayed |= (tied >> m & 1) && !(older[m].average > levels[m] * floorShare);
        }
        const bool tying = full && !decayed;
        // A random body follows a tied lower shadow down.
        const double bodyLevel =
            tying && !(tied & TieBody) ? older[2].average * levels[0] : levels[0];
        TopAtZero bar{draw(bodyLevel), draw(levels[1]), 0.0f, d.Chance(0.5)};
        const auto low = [&](float t) { return Price(double(bar.Bottom()) - t); };
        bar.low = low(draw(levels[2]));
        bool exact = true;
        if (tying) {
            if (tied & TieUpper)
                exact = TieEitherBand(bar, &bar.high, older[1], d.Chance(0.5), UpperTrial, high);
            const bool bodyUpper = d.Chance(0.5), lowerUpper = d.Chance(0.5);
            // A lower shadow that misses on both bands may tie with the body on its other band.
            bool bodyExact = true, lowerExact = true;
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (tied & TieBody)
                    bodyExact = TieEitherBand(bar, &bar.body, older[0], bodyUpper != (attempt == 1),
                                              BodyTrial, body);
                bar.low = low(tied & TieLower ? older[2].average : draw(levels[2]));
                if (tied & TieLower)
                    lowerExact =
                        TieEitherBand(bar, &bar.low, older[2], lowerUpper, LowerTrial, low);
                if (lowerExact || !(tied & TieBody)) break;
            }
            exact = exact && bodyExact && lowerExact;
        }
        s.Set(k, bar.Open(), bar.high, bar.low, bar.Close());
        if (!exact && at > WindowLength - 1 && retries[k] < 3) {
            ++retries[k];
            k -= 2;
        }
    }
    return s;
}

}  // namespace filter_series

// Every kind at n bars (n >= 200), the same bits on every platform.
inline std::vector<NamedSeries> FilterDataSets(size_t n) {
    using namespace filter_series;
    return {
        // Prices off the binary grid: measures carry the rounding of both prices.
        {"walk-cents", Walk(n, 1, WalkShape())},
        // Exact prices: equal measures and exact sums are common.
        {"walk-64ths", Walk(n, 2, Shaped([](WalkShape& w) { w.ticksPerUnit = 64; }))},
        // A spread around 0: prices of both signs, measures off any common grid.
        {"crossing-zero", Walk(n, 3, AroundZero(ScaledWalk(1, 0.3), 0.1))},
        // Moves of a few cents: zero shadows, dojis, windows of nearly equal measures.
        {"minute-like", Walk(n, 4, Shaped([](WalkShape& w) {
                                 w.move = 0.02;
                                 w.shadow = 0.01;
                                 w.doji = 0.4;
                                 w.bareShadow = 0.5;
                             }))},
        // Variance exactly 0 (bands at the average) for whole windows, then one bar that moves.
        {"flat", Flat(n)},
        // Two measures per window: nearly the same statistics at every bar.
        {"alternating", Alternating(n)},
        // One value per measure: the variance is float rounding, above or below 0.
        {"steady", Steady(n)},
        // Negative shadows enter the sums; a negative lower shadow is Large.
        {"inconsistent", Walk(n, 5, Shaped([](WalkShape& w) { w.inconsistent = 0.15; }))},
        // Windows without a negative shadow, whose sums of magnitudes the
        // filter may leave behind, between windows with one.
        {"sparse-negative", SparseNegative(n, 19)},
        // Squares of the measures underflow to 0: the variance is negative.
        {"tiny-1e-30", Walk(n, 6, ScaledWalk(1e-30))},
        // Every square subnormal; sums of squares below and above FLT_MIN.
        {"tiny-1e-19", Walk(n, 7, ScaledWalk(1e-19, 0.3))},
        // Subnormal prices: every measure a multiple of 2^-149.
        {"tiny-subnormal", Walk(n, 8, ScaledWalk(1e-42))},
        // Squares overflow to infinity: infinite variance, infinite bands.
        {"huge-1e30", Walk(n, 9, ScaledWalk(1e30))},
        // Sums overflow as well (inf - inf leaves the bands at the average), and
        // shadows beyond FLT_MAX round to infinity where they are compared.
        {"near-max", NearMax(n, 10)},
        // One bar dominates its windows: bounds built on the sums are far too loose.
        {"outliers", Outliers(n, 11)},
        // Blank windows around bad prices, and bars with values between them.
        {"non-finite", NonFinite(n, 12)},
        // Subnormal measures, FLT_MIN, and measures halfway between floats.
        {"binade-edges", BinadeEdges(n, 13)},
        // The bars the filter must recompute: measures equal to their own thresholds.
        {"adversarial-all", TiedToThresholds(n, 14, TieAll)},
        {"adversarial-body", TiedToThresholds(n, 15, TieBody)},
        {"adversarial-upper", TiedToThresholds(n, 16, TieUpper)},
        {"adversarial-lower", TiedToThresholds(n, 17, TieLower)},
    };
}

// The filter's worst case: from WindowLength - 1 on, all three measures of
// nearly every bar equal their own thresholds (99.84% of 10^6 bars exactly,
// 99.92% within one ulp; 0.04% restart the decay). About 2 s for 10^6 bars
// at -O2.
inline Series AllTiedSeries(size_t n) {
    return filter_series::TiedToThresholds(n, 18, filter_series::TieAll);
}

}  // namespace teskorin::test
