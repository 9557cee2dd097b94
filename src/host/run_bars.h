// The bar loop shared by both exports.
#pragma once

#include <cmath>
#include <cstdint>

#include "teskorin.h"
#include "thresholds/constants.h"

namespace teskorin {

constexpr float NoValue = NoValueMarker;
static_assert(NoValue == TESKORIN_NO_VALUE, "one marker");

inline bool BarIsFinite(const float* open, const float* high, const float* low,
                        const float* close, int32_t bar) {
    return std::isfinite(open[bar]) && std::isfinite(high[bar]) && std::isfinite(low[bar]) &&
           std::isfinite(close[bar]);
}

inline bool AnyNull(const float* open, const float* high, const float* low, const float* close,
                    const float* result) {
    return !open || !high || !low || !close || !result;
}

// Stores NoValue for the first WindowLength bars and for every bar whose
// window holds a non-finite price, and rule(bar) for every other bar. Bar 0
// lies in no window, so it is never read.
template <class Rule>
void RunBars(const float* open, const float* high, const float* low, const float* close,
             int32_t count, float* result, const Rule& rule) {
    if (count <= 0 || AnyNull(open, high, low, close, result)) return;
    int32_t lastNonFinite = -1;  // newest bar >= 1 with a non-finite price
    for (int32_t bar = 0; bar < count; ++bar) {
        if (bar > 0 && !BarIsFinite(open, high, low, close, bar)) lastNonFinite = bar;
        if (bar < WindowLength || lastNonFinite > bar - WindowLength)
            result[bar] = NoValue;
        else
            result[bar] = float(rule(bar));
    }
}

// One-bar-at-a-time reference for both indicators.
void CandleCodeReference(const float* open, const float* high, const float* low,
                         const float* close, int32_t count, float* result);
void CandleWeightReference(const float* open, const float* high, const float* low,
                           const float* close, int32_t count, float* result);

}  // namespace teskorin
