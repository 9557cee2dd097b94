#include "indicators/classify.h"

#include "thresholds/measures.h"

namespace teskorin {

CandleBands ComputeCandleBands(const float* open, const float* high, const float* low,
                               const float* close, int32_t bar) {
    return {
        MeasureBands([&](int32_t j) { return BodySize(open, close, j); }, bar),
        MeasureBands([&](int32_t j) { return UpperShadow(open, high, close, j); }, bar),
        MeasureBands([&](int32_t j) { return LowerShadow(open, low, close, j); }, bar),
    };
}

CandleLengths MeasureCandle(const float* open, const float* high, const float* low,
                            const float* close, int32_t bar) {
    return {RoundToSingle(BodySize(open, close, bar)), UpperShadow(open, high, close, bar),
            RoundToSingle(LowerShadow(open, low, close, bar))};
}

CandleClasses ClassifyCandle(const float* open, const float* high, const float* low,
                             const float* close, int32_t bar) {
    return ClassifyLengths(DirectionOf(open[bar], close[bar]),
                           MeasureCandle(open, high, low, close, bar),
                           ComputeCandleBands(open, high, low, close, bar));
}

}  // namespace teskorin
