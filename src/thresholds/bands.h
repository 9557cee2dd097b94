// Adaptive thresholds: for one measure at one bar, statistics over the window
// of WindowLength bars ending at the bar, widened into a lower and an upper
// threshold.
//
// Every stored value is a float and every expression between stores is
// evaluated in double. Every store goes through RoundToSingle: a plain
// float(x) may be optimised away when the value is widened again.
#pragma once

#include <cstdint>

#include "thresholds/constants.h"
#include "thresholds/round_to_single.h"

namespace teskorin {

struct WindowStatistics {
    float average;       // exponential average, seeded with 0 at the oldest bar
    float sum;
    float sumOfSquares;
};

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
// caller guarantees bar >= WindowLength - 1.
template <class Measure>
WindowStatistics AccumulateWindow(const Measure& measure, int32_t bar) {
    WindowStatistics stats{0.0f, 0.0f, 0.0f};
    for (int32_t j = bar - (WindowLength - 1); j <= bar; ++j) AccumulateStep(stats, measure(j));
    return stats;
}

// Thresholds from the statistics: the average widened by half the sample
// standard deviation. A variance that rounds to zero or below leaves both
// thresholds at the average (and takes no square root of it).
Bands BandsFromStatistics(const WindowStatistics& stats);

template <class Measure>
Bands MeasureBands(const Measure& measure, int32_t bar) {
    return BandsFromStatistics(AccumulateWindow(measure, bar));
}

}  // namespace teskorin
