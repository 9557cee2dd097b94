// Choosing and running the compiled paths.
#pragma once

#include <cstdint>

#include "thresholds/block.h"

namespace teskorin {

enum class Indicator { Code, Weight };

// Compiled into this build and supported by this processor and operating
// system. KernelPath::None, the one-bar-at-a-time reference, always is.
bool PathAvailable(KernelPath path);

// The fastest available path. The processor's features are read on first
// use, then cached.
KernelPath BestPath();

// The block kernel of `path`, or null for None or an unavailable path.
BlockKernelFn KernelFor(KernelPath path);

// Runs `indicator` through `path` (which must be available; None runs the
// reference) and returns the path whose kernel really ran: None when the
// reference ran or no bar needed a kernel.
KernelPath RunIndicator(KernelPath path, Indicator indicator, const float* open,
                        const float* high, const float* low, const float* close, int32_t count,
                        float* result);

}  // namespace teskorin
