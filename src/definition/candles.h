// The definition of CandleCode and CandleWeight, one bar at a time, read top
// to bottom: the three measures of a bar, the adaptive thresholds of each
// measure, the classes of a bar, the code and the weight, and the bar loop
// (with the blanking rule of definition/blanking.h). The faster paths are
// proven equal to this, bit for bit; nothing here is tuned for speed.
//
// Every stored value is a float and every expression between stores is
// evaluated in double. Every store goes through RoundToSingle: a plain
// float(x) may be optimised away when the value is widened again.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "definition/blanking.h"
#include "definition/constants.h"
#include "definition/round_to_single.h"

namespace teskorin {

// ---- 1. Measures -----------------------------------------------------------
// The three lengths every bar is judged by, in double precision from the
// single-precision prices, neither rounded nor clamped: an inconsistent bar
// (high below the body, low above it) has a negative shadow, and that value
// enters the statistics unchanged.

inline double BodySize(const float* open, const float* close, int32_t bar) {
    return std::fabs(double(open[bar]) - double(close[bar]));
}

inline double UpperShadow(const float* open, const float* high, const float* close, int32_t bar) {
    const double top = close[bar] < open[bar] ? open[bar] : close[bar];
    return double(high[bar]) - top;
}

inline double LowerShadow(const float* open, const float* low, const float* close, int32_t bar) {
    const double bottom = close[bar] < open[bar] ? close[bar] : open[bar];
    return bottom - double(low[bar]);
}

// ---- 2. Thresholds ---------------------------------------------------------
// For one measure at one bar: statistics over the WindowLength bars ending
// at the bar, widened into a lower and an upper threshold.

struct WindowStatistics {
    float average;  // exponential average, seeded with 0 at the oldest bar
    float sum;
    float sumOfSquares;
};

// The two thresholds of one measure at one bar; lower <= upper.
struct Bands {
    float lower;
    float upper;
};

// One step of the window accumulation with the measure x of the next bar.
inline void AccumulateStep(WindowStatistics& stats, double x) {
    stats.average = RoundToSingle(double(SmoothingComplement) * double(stats.average) +
                                  double(SmoothingFactor) * x);
    stats.sum = RoundToSingle(x + double(stats.sum));
    stats.sumOfSquares = RoundToSingle(x * x + double(stats.sumOfSquares));
}

// Window statistics of `measure` (a callable bar -> double) at `bar`; the
// caller guarantees bar >= WindowLength - 1. Every window starts from zero.
template <class Measure>
WindowStatistics AccumulateWindow(const Measure& measure, int32_t bar) {
    WindowStatistics stats{0.0f, 0.0f, 0.0f};
    for (int32_t j = bar - (WindowLength - 1); j <= bar; ++j) AccumulateStep(stats, measure(j));
    return stats;
}

// The average widened by half the sample standard deviation. A variance
// that rounds to zero or below leaves both thresholds at the average (and
// takes no square root of it).
inline Bands BandsFromStatistics(const WindowStatistics& stats) {
    const double sum = stats.sum;
    const double variance = double(stats.sumOfSquares) - sum * sum / WindowLength;
    if (!(variance > 0.0)) return {stats.average, stats.average};
    const double halfWidth = std::sqrt(variance / (WindowLength - 1)) * double(BandWidth);
    return {RoundToSingle(double(stats.average) - halfWidth),
            RoundToSingle(double(stats.average) + halfWidth)};
}

template <class Measure>
Bands MeasureBands(const Measure& measure, int32_t bar) {
    return BandsFromStatistics(AccumulateWindow(measure, bar));
}

// The six thresholds of one bar.
struct CandleBands {
    Bands body;
    Bands upperShadow;
    Bands lowerShadow;
};

inline CandleBands ComputeCandleBands(const float* open, const float* high, const float* low,
                                      const float* close, int32_t bar) {
    return {
        MeasureBands([&](int32_t j) { return BodySize(open, close, j); }, bar),
        MeasureBands([&](int32_t j) { return UpperShadow(open, high, close, j); }, bar),
        MeasureBands([&](int32_t j) { return LowerShadow(open, low, close, j); }, bar),
    };
}

// ---- 3. Classes ------------------------------------------------------------

enum class Direction : uint8_t { Black, Doji, White };

// Indices 0..3 are part of both encodings; do not reorder.
enum class SizeClass : uint8_t { None = 0, Small = 1, Medium = 2, Large = 3 };

struct CandleClasses {
    Direction direction;
    SizeClass body;
    SizeClass upperShadow;
    SizeClass lowerShadow;
    bool upperAtLeastLower;
};

// The lengths as compared: body and lower shadow are held in single
// precision, the upper shadow is compared as computed, in double.
struct CandleLengths {
    float body;
    double upperShadow;
    float lowerShadow;
};

inline CandleLengths MeasureCandle(const float* open, const float* high, const float* low,
                                   const float* close, int32_t bar) {
    return {RoundToSingle(BodySize(open, close, bar)), UpperShadow(open, high, close, bar),
            RoundToSingle(LowerShadow(open, low, close, bar))};
}

inline Direction DirectionOf(float open, float close) {
    return close > open ? Direction::White : close < open ? Direction::Black : Direction::Doji;
}

// Sizes the lengths against the bands.
inline CandleClasses ClassifyLengths(Direction direction, const CandleLengths& len,
                                     const CandleBands& bands) {
    CandleClasses c;
    c.direction = direction;

    c.body = len.body <= bands.body.lower   ? SizeClass::Small
             : len.body <= bands.body.upper ? SizeClass::Medium
                                            : SizeClass::Large;

    // A zero or negative upper shadow is None unless it still exceeds the
    // upper threshold (possible when that threshold is negative).
    const double us = len.upperShadow;
    c.upperShadow = us > double(bands.upperShadow.upper)               ? SizeClass::Large
                    : us > double(bands.upperShadow.lower) && us > 0.0 ? SizeClass::Medium
                    : us > 0.0                                         ? SizeClass::Small
                                                                       : SizeClass::None;

    // A negative lower shadow is Large, whatever the thresholds.
    const float ls = len.lowerShadow;
    c.lowerShadow = ls == 0.0f                                   ? SizeClass::None
                    : ls > 0.0f && ls <= bands.lowerShadow.lower ? SizeClass::Small
                    : ls > 0.0f && ls <= bands.lowerShadow.upper ? SizeClass::Medium
                                                                 : SizeClass::Large;

    c.upperAtLeastLower = us >= double(ls);
    return c;
}

// Classes of bar `bar`, which must be at least WindowLength - 1.
inline CandleClasses ClassifyCandle(const float* open, const float* high, const float* low,
                                    const float* close, int32_t bar) {
    return ClassifyLengths(DirectionOf(open[bar], close[bar]),
                           MeasureCandle(open, high, low, close, bar),
                           ComputeCandleBands(open, high, low, close, bar));
}

// ---- 4. Code and weight ----------------------------------------------------

// 0..127: body scale (long black 0 .. long white 7) in bits 4-6, upper
// shadow index in bits 2-3, inverted lower shadow index in bits 0-1.
inline int32_t CandleCodeOf(const CandleClasses& c) {
    const int32_t body = int32_t(c.body);  // 1..3
    int32_t scale;
    switch (c.direction) {
        case Direction::White: scale = 4 + body; break;
        case Direction::Black: scale = 3 - body; break;
        default: scale = c.upperAtLeastLower ? 4 : 3; break;
    }
    return scale * 16 + 4 * int32_t(c.upperShadow) + (3 - int32_t(c.lowerShadow));
}

// -124..124, a multiple of 4, never 0. Dojis take the white signs for their
// shadow terms.
inline int32_t CandleWeightOf(const CandleClasses& c) {
    const int32_t sign = c.direction == Direction::Black ? -1 : 1;
    int32_t bodyTerm;
    switch (c.direction) {
        case Direction::Doji: bodyTerm = c.upperAtLeastLower ? 64 : -64; break;
        default: bodyTerm = sign * (64 + 16 * int32_t(c.body)); break;
    }
    return bodyTerm + sign * 4 * int32_t(c.upperShadow) - sign * 4 * (3 - int32_t(c.lowerShadow));
}

// ---- 5. The bar loop -------------------------------------------------------

struct PriceSeries {
    const float* open;
    const float* high;
    const float* low;
    const float* close;
};

// What a series call writes; a null member is skipped.
struct SeriesOutputs {
    float* code;
    float* weight;
    float* thresholds;  // six floats a bar, bar-major, in the order of ThresholdIndex
};

enum ThresholdIndex {
    BodyLower,
    BodyUpper,
    UpperShadowLower,
    UpperShadowUpper,
    LowerShadowLower,
    LowerShadowUpper,
    ThresholdsPerBar
};

inline bool BarIsFinite(const PriceSeries& p, int32_t bar) {
    return std::isfinite(p.open[bar]) && std::isfinite(p.high[bar]) && std::isfinite(p.low[bar]) &&
           std::isfinite(p.close[bar]);
}

// Nothing to read or nowhere to write: a null pointer writes nothing rather
// than crashing the host.
inline bool NothingToDo(const PriceSeries& p, int32_t count, const SeriesOutputs& out) {
    return count <= 0 || !p.open || !p.high || !p.low || !p.close ||
           (!out.code && !out.weight && !out.thresholds);
}

// How an output array (bytes long) lies against the price arrays: whether
// it overlaps any, starts before one it overlaps, or after one.
struct Overlap {
    bool any = false;
    bool startsBefore = false;
    bool startsAfter = false;
};

inline Overlap OverlapOf(const PriceSeries& p, int32_t count, const void* output, size_t bytes) {
    Overlap overlap;
    const uintptr_t r = reinterpret_cast<uintptr_t>(output);
    for (const float* price : {p.open, p.high, p.low, p.close}) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(price);
        if (a < r + bytes && r < a + size_t(count) * sizeof(float)) {
            overlap.any = true;
            overlap.startsBefore |= r < a;
            overlap.startsAfter |= r > a;
        }
    }
    return overlap;
}

// The outputs may overlap the prices (a host reusing a buffer), and the
// values stay those of separate arrays: no output is stored over a price
// that a later bar still reads. Outputs that start at or before every price
// array they overlap take the bars oldest first, each output waiting until
// the last window over the prices under it is done; outputs that start at
// or after them, newest first. Rows of thresholds run six times as fast as
// the bars, so they overlap the prices only newest first. Outputs that no
// order serves (one before a price array and another after, or two outputs
// partly over each other) get NoValue everywhere. code == weight is served,
// and keeps the weight. Outputs that overlap no price array are Apart: any
// order serves them, oldest first among others.
enum class BarOrder { OldestFirst, NewestFirst, None, Apart };

inline BarOrder OrderFor(const PriceSeries& p, int32_t count, const SeriesOutputs& out) {
    const size_t bars = size_t(count) * sizeof(float);
    const struct {
        const float* start;
        size_t bytes;
    } outputs[] = {{out.code, bars}, {out.weight, bars}, {out.thresholds, ThresholdsPerBar * bars}};
    bool oldestFirst = false, newestFirst = false, over = false;
    for (size_t i = 0; i < 3; ++i) {
        if (!outputs[i].start) continue;
        const Overlap overlap = OverlapOf(p, count, outputs[i].start, outputs[i].bytes);
        const bool rows = i == 2;
        over |= overlap.any;
        oldestFirst |= overlap.startsBefore;
        newestFirst |= overlap.startsAfter || (rows && overlap.any);
        const uintptr_t a = reinterpret_cast<uintptr_t>(outputs[i].start);
        for (size_t j = 0; j < i; ++j) {
            const uintptr_t b = reinterpret_cast<uintptr_t>(outputs[j].start);
            const bool same = a == b && outputs[i].bytes == outputs[j].bytes;
            if (b && !same && a < b + outputs[j].bytes && b < a + outputs[i].bytes)
                return BarOrder::None;
        }
    }
    if (oldestFirst && newestFirst) return BarOrder::None;
    if (!over) return BarOrder::Apart;
    return newestFirst ? BarOrder::NewestFirst : BarOrder::OldestFirst;
}

// Everything one bar writes.
struct BarValues {
    float code;
    float weight;
    float thresholds[ThresholdsPerBar];
};

inline BarValues NoValues() {
    return {NoValue, NoValue, {NoValue, NoValue, NoValue, NoValue, NoValue, NoValue}};
}

inline BarValues ValuesOf(const PriceSeries& p, int32_t bar) {
    const CandleBands b = ComputeCandleBands(p.open, p.high, p.low, p.close, bar);
    const CandleClasses c = ClassifyLengths(DirectionOf(p.open[bar], p.close[bar]),
                                            MeasureCandle(p.open, p.high, p.low, p.close, bar), b);
    return {float(CandleCodeOf(c)),
            float(CandleWeightOf(c)),
            {b.body.lower, b.body.upper, b.upperShadow.lower, b.upperShadow.upper,
             b.lowerShadow.lower, b.lowerShadow.upper}};
}

// The weight last, so that code == weight keeps it.
inline void StoreValues(const SeriesOutputs& out, int32_t bar, const BarValues& v) {
    if (out.code) out.code[bar] = v.code;
    if (out.weight) out.weight[bar] = v.weight;
    if (out.thresholds)
        for (int t = 0; t < ThresholdsPerBar; ++t)
            out.thresholds[size_t(ThresholdsPerBar) * size_t(bar) + size_t(t)] = v.thresholds[t];
}

// NoValue in every output for bars [first, end).
inline void StoreNoValue(const SeriesOutputs& out, int32_t first, int32_t end) {
    if (first >= end) return;
    if (out.code) std::fill(out.code + first, out.code + end, NoValue);
    if (out.weight) std::fill(out.weight + first, out.weight + end, NoValue);
    if (out.thresholds)
        std::fill(out.thresholds + size_t(ThresholdsPerBar) * size_t(first),
                  out.thresholds + size_t(ThresholdsPerBar) * size_t(end), NoValue);
}

// Every bar of the series in the order OrderFor gives, each bar's values
// as HasValue (definition/blanking.h) allows.
inline void RunBars(const PriceSeries& p, int32_t count, const SeriesOutputs& out) {
    if (NothingToDo(p, count, out)) return;
    // Bars with a non-finite price in the window of the bar at hand, kept
    // as the loop steps one bar at a time either way; bar 0 lies in no
    // window. A bar is counted only while its prices still stand.
    int32_t nonFinite = 0;
    const auto counted = [&](int32_t bar) {
        return int32_t(bar >= 1 && bar < count && !BarIsFinite(p, bar));
    };
    const auto values = [&](int32_t bar) {
        return HasValue(bar, nonFinite) ? ValuesOf(p, bar) : NoValues();
    };
    switch (OrderFor(p, count, out)) {
        case BarOrder::Apart:
        case BarOrder::OldestFirst: {
            BarValues waiting[WindowLength];
            for (int32_t bar = 0; bar < count; ++bar) {
                nonFinite += counted(bar) - counted(bar - WindowLength);
                if (bar >= WindowLength)
                    StoreValues(out, bar - WindowLength, waiting[bar % WindowLength]);
                waiting[bar % WindowLength] = values(bar);
            }
            for (int32_t bar = count > WindowLength ? count - WindowLength : 0; bar < count; ++bar)
                StoreValues(out, bar, waiting[bar % WindowLength]);
            break;
        }
        case BarOrder::NewestFirst:
            for (int32_t bar = count - WindowLength; bar < count; ++bar) nonFinite += counted(bar);
            for (int32_t bar = count - 1; bar >= 0; --bar) {
                // Counted before its values land: an output may lie exactly over
                // a price array while another output sets the order.
                const int32_t leaving = counted(bar);
                StoreValues(out, bar, values(bar));
                nonFinite += counted(bar - WindowLength) - leaving;
            }
            break;
        case BarOrder::None: StoreNoValue(out, 0, count); break;
    }
}

// Every output asked for, one bar at a time: the reference every path is
// held to.
void SeriesReference(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs);

}  // namespace teskorin
