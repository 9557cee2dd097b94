// Thresholds for a block of consecutive bars at once, the unit of work of
// the vectorised paths.
#pragma once

#include <cstdint>

#include "thresholds/constants.h"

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

// What a kernel produces for a block: the thresholds, and each bar's candle
// code and weight, or NoValue where the bar's window holds a non-finite
// price.
struct BlockResult {
    alignas(64) float code[BlockBars + MaxLanes];
    alignas(64) float weight[BlockBars + MaxLanes];
    bool onOneGrid;  // which of the kernel's two accumulations ran, for the tests
};

// The compiled ways of filling a BlockResult. Every one computes exactly what
// the one-bar-at-a-time definition computes, bar by bar.
enum class KernelPath : int32_t { None = 0, Portable, Sse2, Avx2, Avx512 };

// Fills `out`, and `bands` unless it is null (the tests compare them), for
// bars first .. first + n - 1 (1 <= n <= BlockBars, first >= WindowLength)
// and returns its own path, so a caller can tell which kernel really ran. A bar with a non-finite price counts as zero in
// all three measures (so computing on it raises nothing); the thresholds of
// the windows that hold it are meaningless and their values NoValue.
using BlockKernelFn = KernelPath (*)(const PriceSeries& prices, int32_t first, int32_t n,
                                     BlockResult& out, BlockBands* bands);

KernelPath CandleBlockPortable(const PriceSeries&, int32_t, int32_t, BlockResult&, BlockBands*);
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define TESKORIN_X86_KERNELS 1
KernelPath CandleBlockSse2(const PriceSeries&, int32_t, int32_t, BlockResult&, BlockBands*);
KernelPath CandleBlockAvx2(const PriceSeries&, int32_t, int32_t, BlockResult&, BlockBands*);
KernelPath CandleBlockAvx512(const PriceSeries&, int32_t, int32_t, BlockResult&, BlockBands*);
#endif

}  // namespace teskorin
