#include "host/paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/cpu_features.h"
#include "host/run_bars.h"

namespace teskorin {

namespace {

// What this processor runs, worked out on first use: CPUID traps to the
// hypervisor on virtual machines and costs microseconds, too much per call.
// Constant-initialised, so nothing runs at load; every thread that races to
// fill it in computes the same value.
constexpr uint32_t kFeaturesKnown = 1u << 31;
std::atomic<uint32_t> cachedFeatures{0};

CpuFeatures Features() {
    uint32_t bits = cachedFeatures.load(std::memory_order_relaxed);
    if (!(bits & kFeaturesKnown)) {
        const CpuFeatures f = DetectCpuFeatures();
        bits = kFeaturesKnown | uint32_t(f.sse2) | uint32_t(f.avx2) << 1 | uint32_t(f.avx512) << 2;
        cachedFeatures.store(bits, std::memory_order_relaxed);
    }
    CpuFeatures f;
    f.sse2 = bits & 1u;
    f.avx2 = bits & 2u;
    f.avx512 = bits & 4u;
    return f;
}

bool Supported(KernelPath path, const CpuFeatures& cpu) {
    switch (path) {
        case KernelPath::None:
        case KernelPath::Portable: return true;
#ifdef TESKORIN_X86_KERNELS
        case KernelPath::Sse2: return cpu.sse2;
        case KernelPath::Avx2: return cpu.avx2;
        case KernelPath::Avx512: return cpu.avx512;
#endif
        default: return false;
    }
}

// The bar loop of the block paths: a block at a time, the kernel computes
// each bar's code and weight, NoValue where the window is not finite.
KernelPath RunBlocks(BlockKernelFn kernel, Indicator indicator, const float* open,
                     const float* high, const float* low, const float* close, int32_t count,
                     float* result) {
    if (count <= 0 || AnyNull(open, high, low, close, result)) return KernelPath::None;
    for (int32_t bar = 0; bar < std::min(count, WindowLength); ++bar) result[bar] = NoValue;
    KernelPath ran = KernelPath::None;
    const PriceSeries prices{open, high, low, close};
    BlockResult block;
    for (int32_t first = WindowLength; first < count; first += BlockBars) {
        const int32_t n = std::min(BlockBars, count - first);
        ran = kernel(prices, first, n, block, nullptr);
        std::memcpy(result + first, indicator == Indicator::Code ? block.code : block.weight,
                    sizeof(float) * size_t(n));
    }
    return ran;
}

}  // namespace

bool PathAvailable(KernelPath path) { return Supported(path, Features()); }

BlockKernelFn KernelFor(KernelPath path) {
    if (path == KernelPath::None || !PathAvailable(path)) return nullptr;
    switch (path) {
        case KernelPath::Portable: return CandleBlockPortable;
#ifdef TESKORIN_X86_KERNELS
        case KernelPath::Sse2: return CandleBlockSse2;
        case KernelPath::Avx2: return CandleBlockAvx2;
        case KernelPath::Avx512: return CandleBlockAvx512;
#endif
        default: return nullptr;
    }
}

KernelPath BestPath() {
    const CpuFeatures cpu = Features();
    KernelPath best = KernelPath::Portable;
    for (KernelPath path : {KernelPath::Sse2, KernelPath::Avx2, KernelPath::Avx512})
        if (Supported(path, cpu)) best = path;
    return best;
}

KernelPath RunIndicator(KernelPath path, Indicator indicator, const float* open,
                        const float* high, const float* low, const float* close, int32_t count,
                        float* result) {
    const BlockKernelFn kernel = KernelFor(path);
    if (!kernel) {
        (indicator == Indicator::Code ? CandleCodeReference : CandleWeightReference)(
            open, high, low, close, count, result);
        return KernelPath::None;
    }
    return RunBlocks(kernel, indicator, open, high, low, close, count, result);
}

}  // namespace teskorin
