// The thresholds behind each bar's classes, computed by the fastest kernel.
#include "dispatch/paths.h"
#include "teskorin_extended.h"

extern "C" TESKORIN_API void TESKORIN_CALL TeskorinThresholds(const float* open, const float* high,
                                                              const float* low, const float* close,
                                                              int32_t count, float* out) {
    teskorin::RunOnBestPath({open, high, low, close}, count, {nullptr, nullptr, out});
}
