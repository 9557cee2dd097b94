// Floats compared by their bits, never within a tolerance: a failure names
// the first index that differs, and in arrays of thresholds its bar and
// which of the six.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "definition/candles.h"
#include "fixtures.h"

namespace teskorin::test {

inline const char* ThresholdName(size_t t) {
    static const char* const kNames[ThresholdsPerBar] = {
        "body lower",         "body upper",         "upper shadow lower",
        "upper shadow upper", "lower shadow lower", "lower shadow upper"};
    return t < size_t(ThresholdsPerBar) ? kNames[t] : "no such threshold";
}

// A float as its value and its bits: NoValue and NaN payloads show apart.
inline std::string Shown(float x) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (0x%08X)", double(x), unsigned(Bits(x)));
    return text;
}

// One value a bar (codes, weights), or six (thresholds, ThresholdIndex order).
enum class Layout { Bars, Thresholds };

inline ::testing::AssertionResult BitsMatch(const float* got, const float* want, size_t n,
                                            Layout layout = Layout::Bars) {
    size_t first = n, differing = 0;
    for (size_t i = 0; i < n; ++i)
        if (Bits(got[i]) != Bits(want[i])) {
            if (first == n) first = i;
            ++differing;
        }
    if (differing == 0) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << differing << " of " << n << " differ, the first at index " << first;
    if (layout == Layout::Thresholds)
        failure << " (bar " << first / ThresholdsPerBar << ", "
                << ThresholdName(first % ThresholdsPerBar) << ")";
    return failure << ": " << Shown(got[first]) << ", expected " << Shown(want[first]);
}

inline ::testing::AssertionResult BitsMatch(const std::vector<float>& got,
                                            const std::vector<float>& want,
                                            Layout layout = Layout::Bars) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " values, expected " << want.size();
    return BitsMatch(got.data(), want.data(), want.size(), layout);
}

// The six thresholds of a bar, in ThresholdIndex order.
struct SixThresholds {
    float value[ThresholdsPerBar];
};
inline SixThresholds SixOf(const CandleBands& b) {
    return {{b.body.lower, b.body.upper, b.upperShadow.lower, b.upperShadow.upper,
             b.lowerShadow.lower, b.lowerShadow.upper}};
}

// All six of one bar.
inline ::testing::AssertionResult BitsMatch(const CandleBands& got, const CandleBands& want) {
    const SixThresholds g = SixOf(got), w = SixOf(want);
    return BitsMatch(g.value, w.value, ThresholdsPerBar, Layout::Thresholds);
}

}  // namespace teskorin::test
