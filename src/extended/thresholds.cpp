// The thresholds behind each bar's classes, computed by the fastest kernel.
#include <algorithm>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "teskorin_extended.h"

extern "C" TESKORIN_API void TESKORIN_CALL TeskorinThresholds(const float* open, const float* high,
                                                              const float* low, const float* close,
                                                              int32_t count, float* out) {
    using namespace teskorin;
    if (count <= 0 || AnyNull(open, high, low, close, out)) return;
    float* const end = out + 6 * size_t(count);
    // `out` runs six floats a bar: over the prices, the rows of a block
    // reach prices of bars still to be read unless the blocks go newest
    // first and `out` starts at or after every price array it overlaps.
    if (OverlapOf(open, high, low, close, count, out, sizeof(float) * 6 * size_t(count))
            .startsBefore) {
        std::fill(out, end, NoValue);
        return;
    }
    const BlockKernelFn kernel = FindPath(BestPath())->kernel;
    const PriceSeries prices{open, high, low, close};
    BlockResult block;
    BlockBands bands;
    const int32_t newest = count > WindowLength
                               ? WindowLength + (count - 1 - WindowLength) / BlockBars * BlockBars
                               : 0;
    for (int32_t first = newest; first >= WindowLength; first -= BlockBars) {
        const int32_t n = std::min(BlockBars, count - first);
        kernel(prices, first, n, block, &bands);
        const float* columns[6] = {bands.bodyLower,        bands.bodyUpper,
                                   bands.upperShadowLower, bands.upperShadowUpper,
                                   bands.lowerShadowLower, bands.lowerShadowUpper};
        for (int32_t i = 0; i < n; ++i) {
            // A bar without a value (a non-finite price in its window) has no
            // meaningful thresholds either.
            const bool blank = block.code[i] == NoValue;
            float* row = out + 6 * size_t(first + i);
            for (int t = 0; t < 6; ++t) row[t] = blank ? NoValue : columns[t][i];
        }
    }
    std::fill(out, out + 6 * size_t(std::min(count, WindowLength)), NoValue);
}
