// The two ways of turning a bar's classes into a number.
#pragma once

#include <cstdint>

#include "indicators/classify.h"

namespace teskorin {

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
    return bodyTerm + sign * 4 * int32_t(c.upperShadow) -
           sign * 4 * (3 - int32_t(c.lowerShadow));
}

}  // namespace teskorin
