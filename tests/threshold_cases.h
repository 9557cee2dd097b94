// Windows whose thresholds are known to the bit. Each row's note says which
// numerical trap it is there to catch; together they fail under fused
// multiply-add contraction, x87 excess precision and accumulators silently
// held in double.
#pragma once

#include <cstdint>
#include <vector>

#include "definition/constants.h"

namespace teskorin::test {

struct ThresholdCase {
    const char* what;
    std::vector<double> window;  // WindowLength measures, oldest first
    uint32_t average, lower, upper;
};

inline std::vector<double> Constant(double x) { return std::vector<double>(WindowLength, x); }

inline std::vector<double> OneAt(size_t index) {
    std::vector<double> w(WindowLength, 0.0);
    w[index] = 1.0;
    return w;
}

// 0 on the 53 oldest bars, then 1.0, then the body of a bar opening at
// 0x1.666e88p-1 and closing at 0x1.1f7c54p-30: a difference of two floats
// with 54 significant bits, so x * x + 1 lands next to a single-precision
// rounding boundary only when x * x is rounded first.
inline std::vector<double> ContractionProbe() {
    std::vector<double> w(WindowLength, 0.0);
    w[WindowLength - 2] = 1.0;
    w[WindowLength - 1] = double(0x1.666e88p-1f) - double(0x1.1f7c54p-30f);
    return w;
}

inline const std::vector<ThresholdCase>& ThresholdCases() {
    static const std::vector<ThresholdCase> cases = {
        {"constant 1.0: variance exactly 0, zero-seeded average below the measure", Constant(1.0),
         0x3F5D5CA5, 0x3F5D5CA5, 0x3F5D5CA5},
        {"constant 0.1f: float accumulators leave a variance of about 3.46e-7",
         Constant(double(0.1f)), 0x3DB116EA, 0x3DB101F0, 0x3DB12BE4},
        {"constant 0.3f: variance rounds below zero, bands collapse to the average",
         Constant(double(0.3f)), 0x3E84D131, 0x3E84D131, 0x3E84D131},
        {"1.0 on the newest bar only: negative lower threshold", OneAt(WindowLength - 1),
         0x3D124925, 0xBD01DDD6, 0x3DD33810},
        {"1.0 on the oldest bar only: the seed's weight after 55 steps", OneAt(0), 0x3BA435FC,
         0xBD7FA03B, 0x3D9456DD},
        {"all zero: both thresholds 0", Constant(0.0), 0, 0, 0},
        {"a measure whose square is inexact in double, tuned so that rounding the "
         "square before adding differs from a fused multiply-add or an x87 sum",
         ContractionProbe(), 0x3D737866, 0xBCB55C7A, 0x3E1067C2},
    };
    return cases;
}

}  // namespace teskorin::test
