// The thresholds behind each bar's classes, computed by the fastest kernel.
#include <algorithm>

#include "definition/candles.h"
#include "dispatch/paths.h"
#include "teskorin_extended.h"

extern "C" TESKORIN_API void TESKORIN_CALL TeskorinThresholds(const float* open, const float* high,
                                                const float* low, const float* close, int32_t count,
                                                float* out) {
    using namespace teskorin;
    if (count <= 0 || AnyNull(open, high, low, close, out)) return;
    for (int32_t bar = 0; bar < std::min(count, WindowLength); ++bar)
        for (int t = 0; t < 6; ++t) out[6 * size_t(bar) + size_t(t)] = NoValue;
    const BlockKernelFn kernel = FindPath(BestPath())->kernel;
    const PriceSeries prices{open, high, low, close};
    BlockResult block;
    BlockBands bands;
    for (int32_t first = WindowLength; first < count; first += BlockBars) {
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
}
