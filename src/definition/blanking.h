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

// The same rule for a path that keeps, rather than the count, how many bars
// back the newest bar with a non-finite price lies (0: this bar): blank
// while that bar is in the window. Any type that compares with an integer,
// so that a vector of lanes is answered at once.
template <class Bars>
constexpr auto NonFiniteInWindow(Bars barsBack) {
    return barsBack < WindowLength;
}
static_assert(NonFiniteInWindow(WindowLength - 1) && !NonFiniteInWindow(WindowLength) &&
                  !HasValue(FirstBarWithValue, 1) && HasValue(FirstBarWithValue, 0),
              "a non-finite bar blanks the WindowLength windows that hold it");

}  // namespace
}  // namespace teskorin
