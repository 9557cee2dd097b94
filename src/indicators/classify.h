// Classification of one bar against its adaptive thresholds.
#pragma once

#include <cstdint>

#include "thresholds/bands.h"

namespace teskorin {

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

// The six thresholds of one bar.
struct CandleBands {
    Bands body;
    Bands upperShadow;
    Bands lowerShadow;
};

// The lengths as compared: body and lower shadow are held in single
// precision, the upper shadow is compared as computed, in double.
struct CandleLengths {
    float body;
    double upperShadow;
    float lowerShadow;
};

CandleBands ComputeCandleBands(const float* open, const float* high, const float* low,
                               const float* close, int32_t bar);

CandleLengths MeasureCandle(const float* open, const float* high, const float* low,
                            const float* close, int32_t bar);

inline Direction DirectionOf(float open, float close) {
    return close > open ? Direction::White : close < open ? Direction::Black : Direction::Doji;
}

// Sizes the lengths against the bands. Shared by every path, so the classes
// never depend on how the bands were computed.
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
    c.upperShadow = us > double(bands.upperShadow.upper) ? SizeClass::Large
                    : us > double(bands.upperShadow.lower) && us > 0.0 ? SizeClass::Medium
                    : us > 0.0                                          ? SizeClass::Small
                                                                        : SizeClass::None;

    // A negative lower shadow is Large, whatever the thresholds.
    const float ls = len.lowerShadow;
    c.lowerShadow = ls == 0.0f                                ? SizeClass::None
                    : ls > 0.0f && ls <= bands.lowerShadow.lower ? SizeClass::Small
                    : ls > 0.0f && ls <= bands.lowerShadow.upper ? SizeClass::Medium
                                                                 : SizeClass::Large;

    c.upperAtLeastLower = us >= double(ls);
    return c;
}

// Classes of bar `bar`, which must be at least WindowLength - 1.
CandleClasses ClassifyCandle(const float* open, const float* high, const float* low,
                             const float* close, int32_t bar);

}  // namespace teskorin
