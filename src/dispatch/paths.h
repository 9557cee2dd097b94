// The table of paths, and choosing and running one.
#pragma once

#include <cstdint>

#include "kernels/block.h"

namespace teskorin {

enum class Indicator { Code, Weight };

// One way of computing the indicators. The reference has no kernel.
struct PathEntry {
    Path path;
    const char* name;
    SeriesKernelFn series;  // what the exports run
    BlockKernelFn kernel;   // one block, thresholds included, for the tests
    ComposeFn compose;      // the kernel's lane-wise composition, for the tests
    uint32_t requires;      // CpuFeature mask the processor must have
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

// The fastest available path. Chosen on first use, then cached.
Path BestPath();

// Runs `indicator` through `path` (which must be available) and returns the
// path whose code really ran: the reference when no bar needed a kernel.
Path RunIndicator(Path path, Indicator indicator, const float* open, const float* high,
                  const float* low, const float* close, int32_t count, float* result);

// Runs `indicator` through the fastest available path: what the exports do.
void RunIndicatorOnBestPath(Indicator indicator, const float* open, const float* high,
                            const float* low, const float* close, int32_t count, float* result);

// What a series call writes; a null member is skipped.
struct SeriesOutputs {
    float* code;
    float* weight;
    float* thresholds;  // six floats a bar, bar-major
};

// Every output asked for, through the fastest available path.
void RunOnBestPath(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs);

const char* PathName(Path path);

}  // namespace teskorin
