// What the tests see of a stream: the thresholds it measured its newest bar
// against, the header of its state, which they damage, and pushes through a
// path of their choice.
#pragma once

#include <cstdint>

#include "definition/candles.h"
#include "kernels/kernel.h"
#include "teskorin_extended.h"

namespace teskorin {

// Of a stream whose newest bar has a full window of finite prices.
CandleBands StreamThresholds(const TeskorinStream& stream);

// The first bytes of a stream's state.
struct StreamHeader {
    uint64_t check;         // StreamSeal() of the fields below
    int64_t bars;           // pushed, 0 .. StreamMaxBars
    uint64_t nonFinite;     // bit s: ring slot s holds a NaN or infinite price
    uint64_t unsplittable;  // bit s: slot s lies outside InSplittingRange
    uint64_t slides;        // pushes since the sliding sums were recomputed
                            // from zero; from StreamMaxSlides (kernels/kernel.h)
                            // on, the next push recomputes them
};

// Past this the count is kept modulo WindowLength above 2 * WindowLength:
// only its slot and whether the window is full matter, and ++ never
// overflows.
constexpr int64_t StreamMaxBars = INT64_MAX / 2;

// The check word the library writes for a header.
uint64_t StreamSeal(const StreamHeader& header);

// What a stream's state derives from its bars after the header, which the
// tests damage: the sliding sums, recomputed from the ring every
// StreamMaxSlides + 1 pushes, and the mask of slots with an upper shadow
// below 0, whose bits go with their slots' next bars.
struct StreamDerived {
    SlidingSums* sums;
    uint64_t* negativeUpper;
};
StreamDerived DerivedState(TeskorinStream& stream);

// How a push gave the newest bar its values.
enum class StreamValue { None, FromSums, Exact };

// TeskorinStreamPush through `path`'s kernels rather than the fastest
// path's (which it uses where `path` has none or is not available here).
StreamValue StreamPushOn(Path path, TeskorinStream& stream, float open, float high, float low,
                         float close, float* code, float* weight);

}  // namespace teskorin
