// The library's only two exports.
#include "dispatch/paths.h"
#include "teskorin.h"

extern "C" {

TESKORIN_API void TESKORIN_CALL CandleCode(const float* open, const float* high, const float* low,
                                           const float* close, int32_t count, float* result) {
    teskorin::RunIndicatorOnBestPath(teskorin::Indicator::Code, open, high, low, close, count,
                                     result);
}

TESKORIN_API void TESKORIN_CALL CandleWeight(const float* open, const float* high, const float* low,
                                             const float* close, int32_t count, float* result) {
    teskorin::RunIndicatorOnBestPath(teskorin::Indicator::Weight, open, high, low, close, count,
                                     result);
}
}
