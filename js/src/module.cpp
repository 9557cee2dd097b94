// What the JavaScript package calls in the WebAssembly module: the series
// calls on a path of its choice (tests force each one), the marker turned
// into NaN, and the extended API's stream as it is.
#include <cmath>
#include <cstdint>
#include <limits>

#include "dispatch/paths.h"
#include "teskorin_extended.h"

#define TESKORIN_JS_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

// -1: the best path this engine runs.
teskorin::Path Chosen(int32_t path, bool& best) {
    best = path < 0 || !teskorin::PathAvailable(teskorin::Path(path));
    return best ? teskorin::BestPath().path : teskorin::Path(path);
}

// JavaScript has NaN for a missing value; the marker is a valid float that
// would print as a price.
void MarkerToNaN(float* values, int64_t n) {
    if (!values) return;
    for (int64_t k = 0; k < n; ++k)
        if (values[k] == TESKORIN_NO_VALUE) values[k] = std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

// The paths compiled in and available, bit p for teskorin::Path p; the
// best one in bits 16 and up.
TESKORIN_JS_EXPORT int32_t teskorin_js_paths() {
    int32_t bits = 0;
    for (const teskorin::PathEntry& entry : teskorin::Paths())
        if (teskorin::PathAvailable(entry.path)) bits |= 1 << int32_t(entry.path);
    return bits | int32_t(teskorin::BestPath().path) << 16;
}

// Code and weight (either may be null) of `count` bars on `path`; returns
// the path whose code ran (the reference where no bar needed a kernel).
TESKORIN_JS_EXPORT int32_t teskorin_js_candles(int32_t path, const float* open, const float* high,
                                               const float* low, const float* close, int32_t count,
                                               float* code, float* weight) {
    bool best;
    const teskorin::Path p = Chosen(path, best);
    const teskorin::PriceSeries prices{open, high, low, close};
    const teskorin::SeriesOutputs outputs{code, weight, nullptr};
    teskorin::Path ran;
    if (best) {
        TeskorinCandles(open, high, low, close, count, code, weight);
        ran = p;
    } else {
        ran = teskorin::RunOnPath(p, prices, count, outputs);
    }
    MarkerToNaN(code, count);
    MarkerToNaN(weight, count);
    return int32_t(ran);
}

// The six thresholds a bar, bar-major, NaN where a bar has no value.
TESKORIN_JS_EXPORT int32_t teskorin_js_thresholds(int32_t path, const float* open,
                                                  const float* high, const float* low,
                                                  const float* close, int32_t count, float* out) {
    bool best;
    const teskorin::Path p = Chosen(path, best);
    teskorin::Path ran = p;
    if (best)
        TeskorinThresholds(open, high, low, close, count, out);
    else
        ran = teskorin::RunOnPath(p, {open, high, low, close}, count, {nullptr, nullptr, out});
    if (count > 0) MarkerToNaN(out, int64_t(count) * 6);
    return int32_t(ran);
}

// A stream's push and revise, their two results NaN where the bar has no
// value. Revise returns 0, writing nothing, when the stream holds no bar.
TESKORIN_JS_EXPORT void teskorin_js_stream_push(TeskorinStream* stream, float open, float high,
                                                float low, float close, float* two) {
    TeskorinStreamPush(stream, open, high, low, close, &two[0], &two[1]);
    MarkerToNaN(two, 2);
}

TESKORIN_JS_EXPORT int32_t teskorin_js_stream_revise(TeskorinStream* stream, float open, float high,
                                                     float low, float close, float* two) {
    const int32_t revised = TeskorinStreamRevise(stream, open, high, low, close, &two[0], &two[1]);
    MarkerToNaN(two, 2);
    return revised;
}
