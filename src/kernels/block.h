// What every block kernel computes: the code, the weight and the six
// thresholds of a block of consecutive bars, one bar per vector lane.
#pragma once

#include <cstdint>

#include "definition/constants.h"

namespace teskorin {

struct PriceSeries {
    const float* open;
    const float* high;
    const float* low;
    const float* close;
};

// Bars per block. The kernels keep the block's measures on the stack, about
// a hundred bytes per bar of the block and its 54-bar lead-in: under 20 KiB
// at 128, and with the block's results about 25 KiB measured, inside the
// 32 KiB a call may use.
constexpr int32_t BlockBars = 128;
// Room after the block for the widest vector's last, partial group.
constexpr int32_t MaxLanes = 8;

// The six thresholds of every bar of a block, one array per threshold.
struct BlockBands {
    alignas(64) float bodyLower[BlockBars + MaxLanes];
    alignas(64) float bodyUpper[BlockBars + MaxLanes];
    alignas(64) float upperShadowLower[BlockBars + MaxLanes];
    alignas(64) float upperShadowUpper[BlockBars + MaxLanes];
    alignas(64) float lowerShadowLower[BlockBars + MaxLanes];
    alignas(64) float lowerShadowUpper[BlockBars + MaxLanes];
};

// How a kernel kept its running values (average, sum, sum of squares) for a
// block; each gives the definition's results, under its own condition.
enum class Accumulation : uint8_t {
    Conversions,      // any block: each rounding two conversions, as defined
    OneGrid,          // every measure on one 24-bit grid: sums in single precision
    Veltkamp,         // values in the normal single range: rounding by splitting
    VeltkampOneGrid,  // both
};
constexpr int AccumulationCount = 4;

// What a kernel produces for a block: each bar's candle code and weight, or
// NoValue where the bar's window holds a non-finite price.
struct BlockResult {
    alignas(64) float code[BlockBars + MaxLanes];
    alignas(64) float weight[BlockBars + MaxLanes];
    Accumulation accumulation;  // which one ran, for the tests
};

// Every way of computing the indicators: the one-bar-at-a-time definition
// and one block kernel per instruction set. A kernel returns its own, so
// that a caller can tell which kernel really ran.
enum class Path : int32_t { Reference, Portable, Sse2, Avx2, Avx512, Neon };

// Fills `out`, and `bands` unless it is null (the tests compare them), for
// bars first .. first + n - 1 (1 <= n <= BlockBars, first >= WindowLength).
// A bar with a non-finite price counts as zero in all three measures (so
// computing on it raises nothing); the thresholds of the windows that hold
// it are meaningless and their values NoValue.
using BlockKernelFn = Path (*)(const PriceSeries& prices, int32_t first, int32_t n,
                               BlockResult& out, BlockBands* bands);

// One row of the kernels' lane-wise classification and composition, for
// the tests that hold it to the definition's: the lengths as compared,
// the direction (+1 white, 0 doji, -1 black) and the six thresholds.
struct ComposeRow {
    float body;
    double upperShadow;
    float lowerShadow;
    int32_t direction;
    float bodyLower, bodyUpper, upperShadowLower, upperShadowUpper, lowerShadowLower,
        lowerShadowUpper;
};
// Composes n <= BlockBars rows, one per lane, into codes and weights.
using ComposeFn = void (*)(const ComposeRow* rows, int32_t n, float* code, float* weight);

// A whole series through a kernel, count > WindowLength: fills result[bar]
// for bars WindowLength .. count - 1 (the caller writes the warm-up). Oldest
// block first, carrying each block's lead-in over to the next, it reads
// every price once, before the results of its bar are stored: right for a
// result that starts at or before every price array it overlaps. With
// newestFirst, block after block from the newest, each read whole: right for
// one that starts at or after them. Returns its own path, like BlockKernelFn.
using SeriesKernelFn = Path (*)(const PriceSeries& prices, int32_t count, bool weight,
                                bool newestFirst, float* result);

// One thin unit per instruction set around the generic body
// (kernels/block_kernel.h); each defines its kernel and its compose hook.
#define TESKORIN_DECLARE_KERNEL(Name)                                                        \
    Path CandleBlock##Name(const PriceSeries&, int32_t, int32_t, BlockResult&, BlockBands*); \
    void ComposeRows##Name(const ComposeRow*, int32_t, float*, float*);                      \
    Path CandleSeries##Name(const PriceSeries&, int32_t, bool, bool, float*)

TESKORIN_DECLARE_KERNEL(Portable);
#if TESKORIN_TARGET_X86
TESKORIN_DECLARE_KERNEL(Sse2);
TESKORIN_DECLARE_KERNEL(Avx2);
TESKORIN_DECLARE_KERNEL(Avx512);
#endif
#if TESKORIN_TARGET_AARCH64
TESKORIN_DECLARE_KERNEL(Neon);
#endif

}  // namespace teskorin
