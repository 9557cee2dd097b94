#include "definition/candles.h"

namespace teskorin {

void CandleCodeReference(const float* open, const float* high, const float* low, const float* close,
                         int32_t count, float* result) {
    RunBars(open, high, low, close, count, result,
            [&](int32_t bar) { return CandleCodeOf(ClassifyCandle(open, high, low, close, bar)); });
}

void CandleWeightReference(const float* open, const float* high, const float* low,
                           const float* close, int32_t count, float* result) {
    RunBars(open, high, low, close, count, result, [&](int32_t bar) {
        return CandleWeightOf(ClassifyCandle(open, high, low, close, bar));
    });
}

}  // namespace teskorin
