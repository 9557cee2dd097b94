// The three lengths every bar is judged by. Each is computed in double
// precision from the single-precision prices and is neither rounded nor
// clamped: an inconsistent bar (high below the body, low above it) has a
// negative shadow, and that value enters the statistics unchanged.
#pragma once

#include <cmath>
#include <cstdint>

namespace teskorin {

inline double BodySize(const float* open, const float* close, int32_t bar) {
    return std::fabs(double(open[bar]) - double(close[bar]));
}

inline double UpperShadow(const float* open, const float* high, const float* close,
                          int32_t bar) {
    const double top = close[bar] < open[bar] ? open[bar] : close[bar];
    return double(high[bar]) - top;
}

inline double LowerShadow(const float* open, const float* low, const float* close,
                          int32_t bar) {
    const double bottom = close[bar] < open[bar] ? close[bar] : open[bar];
    return bottom - double(low[bar]);
}

}  // namespace teskorin
