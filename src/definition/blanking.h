// The blanking rule, which every path applies through HasValue: a bar has a
// value only with a full window behind it (the first WindowLength bars
// never do: the warm-up) and every price of that window finite (one bad
// tick blanks the WindowLength windows that hold it, not the rest of the
// series).
#pragma once

#include <cstdint>

#include "definition/constants.h"

namespace teskorin {
namespace {  // a copy per unit: kernel units are built for their own instruction sets

// The first bar with a full window behind it; the bars before it are the
// warm-up.
constexpr int32_t FirstBarWithValue = WindowLength;

// `bar` counts from 0; `nonFiniteBars` is how many of the WindowLength bars
// ending at it hold a NaN or infinite price. Bar 0 lies in no window that
// counts.
constexpr bool HasValue(int64_t bar, int32_t nonFiniteBars) {
    return bar >= FirstBarWithValue && nonFiniteBars == 0;
}

}  // namespace
}  // namespace teskorin
