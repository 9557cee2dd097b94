#include "thresholds/bands.h"

#include <cmath>

namespace teskorin {

Bands BandsFromStatistics(const WindowStatistics& stats) {
    const double sum = stats.sum;
    const double variance = double(stats.sumOfSquares) - sum * sum / WindowLength;
    if (!(variance > 0.0)) return {stats.average, stats.average};
    const double halfWidth = std::sqrt(variance / (WindowLength - 1)) * double(BandWidth);
    return {RoundToSingle(double(stats.average) - halfWidth),
            RoundToSingle(double(stats.average) + halfWidth)};
}

}  // namespace teskorin
