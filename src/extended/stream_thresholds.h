// What the tests see of a stream: the thresholds it measured its newest bar
// against, and the header of its state, which they damage.
#pragma once

#include <cstdint>

#include "definition/candles.h"
#include "teskorin_extended.h"

namespace teskorin {

// Of a stream whose newest bar has a full window of finite prices.
CandleBands StreamThresholds(const TeskorinStream& stream);

// The first bytes of a stream's state.
struct StreamHeader {
    uint64_t check;         // StreamSeal() of the three fields below
    int64_t bars;           // pushed, 0 .. StreamMaxBars
    uint64_t nonFinite;     // bit s: ring slot s holds a NaN or infinite price
    uint64_t unsplittable;  // bit s: slot s lies outside InSplittingRange
};

// Past this the count is kept modulo WindowLength above 2 * WindowLength:
// only its slot and whether the window is full matter, and ++ never
// overflows.
constexpr int64_t StreamMaxBars = INT64_MAX / 2;

// The check word the library writes for a header.
uint64_t StreamSeal(const StreamHeader& header);

}  // namespace teskorin
