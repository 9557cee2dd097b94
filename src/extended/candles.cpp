// Both indicators in one pass, and the numbers bindings need.
#include <cmath>

#include "definition/constants.h"
#include "dispatch/paths.h"
#include "teskorin_extended.h"

extern "C" {

TESKORIN_API void TESKORIN_CALL TeskorinCandles(const float* open, const float* high,
                                                const float* low, const float* close, int32_t count,
                                                float* code, float* weight) {
    teskorin::RunOnBestPath({open, high, low, close}, count, {code, weight, nullptr});
}

TESKORIN_API double TESKORIN_CALL TeskorinConstant(int32_t which) {
    switch (which) {
        case TESKORIN_CONSTANT_WINDOW_BARS: return teskorin::WindowLength;
        case TESKORIN_CONSTANT_STREAM_BYTES: return double(sizeof(TeskorinStream));
        case TESKORIN_CONSTANT_THRESHOLDS_PER_BAR: return 6;
        case TESKORIN_CONSTANT_NO_VALUE: return double(teskorin::NoValue);
        default: return std::nan("");
    }
}
}
