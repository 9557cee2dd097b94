// How the filtered path cuts a series into passes, read off the kernel's
// own constants: a test sized from it keeps its whole passes when the pass
// length or the block changes. Only each kernel's width is written here,
// and the certificate check holds it to the lanes the kernels report.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/generic/filtered.h"
#include "kernels/kernel.h"

namespace teskorin::test {

// Enough of a lane type to instantiate the filter's constants; none of its
// code.
template <int N>
struct WidthOnly {
    static constexpr int W = N;
    using D = double;
    using F = float;
};

struct FilterGeometry {
    int32_t width;      // lanes of a pass
    int32_t block;      // steps measured ahead
    int32_t warmUp;     // bars before the first pass, and each lane's lead-in
    int32_t passSteps;  // output bars of a lane in a full pass
    int32_t minSteps;   // the shortest pass a lane takes

    int32_t PassBars() const { return passSteps * width; }
    // The steps a pass drifts for: its own and the lead-in.
    int32_t FullPassDrift() const { return passSteps + warmUp; }
    // The shortest series the filter takes.
    size_t Least() const { return size_t(warmUp + width * minSteps); }
    // Bars of the part after the last full pass: a shorter pass of 96
    // steps a lane, then `tail` bars too few for a pass, computed exactly.
    int32_t Remainder(int32_t tail) const { return 3 * minSteps * width + tail; }
    // `fullPasses` whole passes, a shorter one and an exact tail.
    size_t Bars(int32_t fullPasses, int32_t tail) const {
        return size_t(warmUp + fullPasses * PassBars() + Remainder(tail));
    }
};

template <int N>
constexpr FilterGeometry GeometryOfWidth() {
    using Filter = FilteredSeries<WidthOnly<N>>;
    return {N, Filter::kBlock, Filter::kWarmUp, Filter::kPassSteps, Filter::kMinSteps};
}

// Each kernel's lanes; 0 for a path without a filter.
constexpr int32_t FilterWidth(Path path) {
    switch (path) {
        case Path::Portable: return 1;
        case Path::Sse2: return 2;
        case Path::Avx2: return 4;
        case Path::Avx512: return 8;
        case Path::Neon: return 2;
        case Path::WasmSimd128: return 2;
        default: return 0;
    }
}

inline FilterGeometry GeometryOf(Path path) {
    switch (FilterWidth(path)) {
        case 1: return GeometryOfWidth<1>();
        case 2: return GeometryOfWidth<2>();
        case 4: return GeometryOfWidth<4>();
        default: return GeometryOfWidth<8>();
    }
}

// The widest of all kernels, compiled here or not: a series sized for it
// gives every narrower one whole passes too.
inline FilterGeometry WidestGeometry() {
    static_assert(FilterWidth(Path::Avx512) == MaxLanes, "the widest kernel fills MaxLanes");
    return GeometryOfWidth<MaxLanes>();
}

}  // namespace teskorin::test
