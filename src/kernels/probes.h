// What the tests reach past dispatch, to hold a kernel's parts to the
// definition: one block with its six thresholds and the accumulation it
// chose, and the lane-wise composition of given rows. Production code never
// calls these; they are in no path table.
#pragma once

#include <cstdint>

#include "kernels/kernel.h"

namespace teskorin {

// How a kernel kept its running values (average, sum, sum of squares) for a
// block; each gives the definition's results, under its own condition.
enum class Accumulation : uint8_t {
    Conversions,      // any block: each rounding two conversions, as defined
    OneGrid,          // every measure on one 24-bit grid: sums in single precision
    Veltkamp,         // values in the normal single range: rounding by splitting
    VeltkampOneGrid,  // both
};
constexpr int AccumulationCount = 4;

// One block's results, for its n bars: NoValue in all eight where the bar's
// window holds a non-finite price.
struct BlockProbe {
    float code[BlockBars];
    float weight[BlockBars];
    float thresholds[BlockBars][ThresholdsPerBar];
    Accumulation accumulation;
};

// Bars first .. first + n - 1, 1 <= n <= BlockBars, first >= WindowLength.
using ProbeBlockFn = Path (*)(const PriceSeries& prices, int32_t first, int32_t n, BlockProbe& out);

// One row of the lane-wise classification and composition: the lengths as
// compared, the direction (+1 white, 0 doji, -1 black) and the six
// thresholds.
struct ComposeRow {
    float body;
    double upperShadow;
    float lowerShadow;
    int32_t direction;
    float bodyLower, bodyUpper, upperShadowLower, upperShadowUpper, lowerShadowLower,
        lowerShadowUpper;
};
// Composes n <= BlockBars rows, one per lane, into codes and weights.
using ProbeComposeFn = void (*)(const ComposeRow* rows, int32_t n, float* code, float* weight);

// What a series through the filtered path did: bars its intervals decided
// (blank ones among them) and bars it computed exactly instead.
struct FilterCounts {
    int64_t certified = 0;
    int64_t exact = 0;
};
// Codes and weights of a series apart from its prices through the filtered
// path where it applies (else exactly), counting; the caller writes the
// warm-up.
using ProbeFilteredFn = Path (*)(const PriceSeries& prices, int32_t count,
                                 const SeriesOutputs& outputs, FilterCounts& counts);

#if defined(TESKORIN_CHECK_CERTIFICATES)
// A build of the kernels for the tests that hands every certificate the
// filtered path makes to the test program: one measure of one bar, as one
// lane saw it. The program checks it against the definition.
struct Certificate {
    int32_t bar;
    int32_t measure;  // body, upper shadow, lower shadow
    double length;    // as compared: body and lower shadow rounded to single
    // |sum|, sum of squares, average, variance, and the squared half-width
    double magnitudeLow, magnitudeHigh, squaresLow, squaresHigh, averageLow, averageHigh;
    double varianceLow, varianceHigh, halfWidthSquaredHigh, halfWidthSquaredLow;
    bool usable, atMostLower, atMostUpper, decidedLower, decidedUpper;
};
void CheckCertificate(const PriceSeries& prices, const Certificate& certificate);
// Each lane's average interval as one centre and radius (eA and the
// comparison's margin) and eA alone, as every Certify::BandsOf makes them, so
// that the checker can hold the average to eA and the margin to what it
// must cover; and the slides the drift terms were derived for.
void NoteAverageRadius(const double* centre, const double* radius, const double* own, int32_t lanes,
                       int32_t steps);
#endif

#define TESKORIN_DECLARE_PROBES(Name)                                         \
    Path ProbeBlock##Name(const PriceSeries&, int32_t, int32_t, BlockProbe&); \
    void ProbeCompose##Name(const ComposeRow*, int32_t, float*, float*);      \
    Path ProbeFiltered##Name(const PriceSeries&, int32_t, const SeriesOutputs&, FilterCounts&)

#define TESKORIN_DECLARE_LISTED_PROBES(Name, features) TESKORIN_DECLARE_PROBES(Name);
TESKORIN_KERNEL_PATHS(TESKORIN_DECLARE_LISTED_PROBES)
#undef TESKORIN_DECLARE_LISTED_PROBES

}  // namespace teskorin
