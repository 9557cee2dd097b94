// The definition of CandleCode and CandleWeight, one bar at a time, read top
// to bottom: the three measures of a bar, the adaptive thresholds of each
// measure, the classes of a bar, the code and the weight, and the bar loop
// with its blanking rule. The faster paths are proven equal to this, bit for
// bit; nothing here is tuned for speed.
//
// Every stored value is a float and every expression between stores is
// evaluated in double. Every store goes through RoundToSingle: a plain
// float(x) may be optimised away when the value is widened again.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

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

inline bool BarIsFinite(const float* open, const float* high, const float* low, const float* close,
                        int32_t bar) {
    return std::isfinite(open[bar]) && std::isfinite(high[bar]) && std::isfinite(low[bar]) &&
           std::isfinite(close[bar]);
}

inline bool AnyNull(const float* open, const float* high, const float* low, const float* close,
                    const float* result) {
    return !open || !high || !low || !close || !result;
}

// How a result array (resultBytes long) lies against the price arrays it
// overlaps: starting before one of them, or after one. Neither when it
// overlaps none, or lies exactly over them.
struct Overlap {
    bool startsBefore = false;
    bool startsAfter = false;
};

inline Overlap OverlapOf(const float* open, const float* high, const float* low, const float* close,
                         int32_t count, const void* result, size_t resultBytes) {
    Overlap overlap;
    const uintptr_t r = reinterpret_cast<uintptr_t>(result);
    const float* const prices[4] = {open, high, low, close};
    for (const float* price : prices) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(price);
        if (p < r + resultBytes && r < p + size_t(count) * sizeof(float)) {
            overlap.startsBefore |= r < p;
            overlap.startsAfter |= r > p;
        }
    }
    return overlap;
}

// Stores NoValue for the first WindowLength bars and for every bar whose
// window holds a non-finite price (one bad tick blanks the 55 windows that
// hold it, not the rest of the series), and rule(bar) for every other bar.
// Bar 0 lies in no window, so it is never read. A null pointer writes
// nothing rather than crashing the host.
//
// The result array may overlap the prices (a host reusing a buffer), and
// the values stay those of separate arrays: no result is stored over a
// price that a later bar still reads. Starting at or before every price
// array it overlaps, the bars go oldest first and each result waits until
// the last window over the prices under it is done, WindowLength bars
// later; starting after, they go newest first. Starting after one and
// before another, no order serves, and every bar gets NoValue.
template <class Rule>
void RunBars(const float* open, const float* high, const float* low, const float* close,
             int32_t count, float* result, const Rule& rule) {
    if (count <= 0 || AnyNull(open, high, low, close, result)) return;
    // Bars with a non-finite price in the window of the bar at hand, kept
    // as the loop steps one bar at a time either way; bar 0 lies in no
    // window. A bar is counted only while its prices still stand.
    int32_t nonFinite = 0;
    const auto counted = [&](int32_t bar) {
        return int32_t(bar >= 1 && bar < count && !BarIsFinite(open, high, low, close, bar));
    };
    const auto value = [&](int32_t bar) {
        return bar < WindowLength || nonFinite > 0 ? NoValue : float(rule(bar));
    };
    const Overlap overlap =
        OverlapOf(open, high, low, close, count, result, size_t(count) * sizeof(float));
    if (!overlap.startsAfter) {
        float waiting[WindowLength];
        for (int32_t bar = 0; bar < count; ++bar) {
            nonFinite += counted(bar) - counted(bar - WindowLength);
            if (bar >= WindowLength) result[bar - WindowLength] = waiting[bar % WindowLength];
            waiting[bar % WindowLength] = value(bar);
        }
        for (int32_t bar = count > WindowLength ? count - WindowLength : 0; bar < count; ++bar)
            result[bar] = waiting[bar % WindowLength];
    } else if (!overlap.startsBefore) {
        for (int32_t bar = count - WindowLength; bar < count; ++bar) nonFinite += counted(bar);
        for (int32_t bar = count - 1; bar >= 0; --bar) {
            result[bar] = value(bar);
            nonFinite += counted(bar - WindowLength) - counted(bar);
        }
    } else {
        for (int32_t bar = 0; bar < count; ++bar) result[bar] = NoValue;
    }
}

// Both indicators, one bar at a time: the reference every path is held to.
void CandleCodeReference(const float* open, const float* high, const float* low, const float* close,
                         int32_t count, float* result);
void CandleWeightReference(const float* open, const float* high, const float* low,
                           const float* close, int32_t count, float* result);

}  // namespace teskorin
