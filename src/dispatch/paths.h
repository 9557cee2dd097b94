// The table of paths, and choosing and running one. Every kernel is reached
// through an entry of this table.
#pragma once

#include <cstdint>

#include "kernels/kernel.h"

namespace teskorin {

// One way of computing the indicators. The reference has no kernel: its
// series, window and stream are null.
struct PathEntry {
    Path path;
    const char* name;
    SeriesFn series;    // a whole series, any outputs
    WindowFn window;    // the stream's newest window
    StreamFn stream;    // the stream's sliding sums and what they decide
    uint32_t requires;  // CpuFeature mask the processor must have
};

// Every path compiled into this build, fastest first; the last is the
// reference.
struct PathTable {
    const PathEntry* begin() const;
    const PathEntry* end() const;
};
PathTable Paths();

// The table's entry for `path`, or null when it is not compiled in.
const PathEntry* FindPath(Path path);

// Compiled in, and supported by this processor and operating system. The
// reference always is.
bool PathAvailable(Path path);

// The fastest available path's entry, a kernel's. Chosen on first use, then
// cached.
const PathEntry& BestPath();

// Every output asked for, through `path` (the reference when it is not
// available), with the warm-up, the overlap rules of OrderFor and the null
// checks. Returns the path whose code really ran: the reference when no bar
// needed a kernel.
Path RunOnPath(Path path, const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs);

// The same through the fastest available path: what the exports do.
void RunOnBestPath(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs);

}  // namespace teskorin
