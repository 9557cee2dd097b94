// The library's only two exports.
#include "dispatch/paths.h"
#include "teskorin.h"

extern "C" {

TESKORIN_API void TESKORIN_CALL CandleCode(const float* open, const float* high, const float* low,
                                           const float* close, int32_t count, float* result) {
    teskorin::RunOnBestPath({open, high, low, close}, count, {result, nullptr, nullptr});
}

TESKORIN_API void TESKORIN_CALL CandleWeight(const float* open, const float* high, const float* low,
                                             const float* close, int32_t count, float* result) {
    teskorin::RunOnBestPath({open, high, low, close}, count, {nullptr, result, nullptr});
}
}
