#include "dispatch/paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "definition/candles.h"
#include "dispatch/cpu_features.h"

namespace teskorin {

namespace {

const PathEntry kPaths[] = {
#if TESKORIN_TARGET_X86
    {Path::Avx512, "Avx512", CandleBlockAvx512, ComposeRowsAvx512, FeatureAvx512},
    {Path::Avx2, "Avx2", CandleBlockAvx2, ComposeRowsAvx2, FeatureAvx2},
    {Path::Sse2, "Sse2", CandleBlockSse2, ComposeRowsSse2, FeatureSse2},
#endif
#if TESKORIN_TARGET_AARCH64
    {Path::Neon, "Neon", CandleBlockNeon, ComposeRowsNeon, FeatureNeon},
#endif
    {Path::Portable, "Portable", CandleBlockPortable, ComposeRowsPortable, 0},
    {Path::Reference, "Reference", nullptr, nullptr, 0},
};

// What this processor runs, worked out on first use: CPUID traps to the
// hypervisor on virtual machines and costs microseconds, too much per call.
// Constant-initialised, so nothing runs at load; threads that race to fill
// these in compute the same values.
constexpr uint32_t kFeaturesKnown = 1u << 31;
std::atomic<uint32_t> cachedFeatures{0};
std::atomic<BlockKernelFn> cachedBestKernel{nullptr};

uint32_t Features() {
    uint32_t bits = cachedFeatures.load(std::memory_order_relaxed);
    if (!(bits & kFeaturesKnown)) {
        bits = kFeaturesKnown | DetectCpuFeatures();
        cachedFeatures.store(bits, std::memory_order_relaxed);
    }
    return bits;
}

bool Supported(const PathEntry& entry) { return (Features() & entry.requires) == entry.requires; }

const PathEntry& BestEntry() {
    for (const PathEntry& entry : kPaths)
        if (Supported(entry)) return entry;
    return kPaths[std::size(kPaths) - 1];
}

// The bar loop of the block paths: a block at a time, the kernel computes
// each bar's code and weight, NoValue where the window is not finite.
Path RunBlocks(BlockKernelFn kernel, Indicator indicator, const float* open, const float* high,
               const float* low, const float* close, int32_t count, float* result) {
    if (count <= 0 || AnyNull(open, high, low, close, result)) return Path::Reference;
    for (int32_t bar = 0; bar < std::min(count, WindowLength); ++bar) result[bar] = NoValue;
    Path ran = Path::Reference;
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

Path RunOn(BlockKernelFn kernel, Indicator indicator, const float* open, const float* high,
           const float* low, const float* close, int32_t count, float* result) {
    if (kernel) return RunBlocks(kernel, indicator, open, high, low, close, count, result);
    (indicator == Indicator::Code ? CandleCodeReference : CandleWeightReference)(
        open, high, low, close, count, result);
    return Path::Reference;
}

}  // namespace

const PathEntry* PathTable::begin() const { return std::begin(kPaths); }
const PathEntry* PathTable::end() const { return std::end(kPaths); }
PathTable Paths() { return {}; }

const PathEntry* FindPath(Path path) {
    for (const PathEntry& entry : kPaths)
        if (entry.path == path) return &entry;
    return nullptr;
}

bool PathAvailable(Path path) {
    const PathEntry* entry = FindPath(path);
    return entry && Supported(*entry);
}

Path BestPath() { return BestEntry().path; }

const char* PathName(Path path) {
    const PathEntry* entry = FindPath(path);
    return entry ? entry->name : "not compiled in";
}

Path RunIndicator(Path path, Indicator indicator, const float* open, const float* high,
                  const float* low, const float* close, int32_t count, float* result) {
    const PathEntry* entry = FindPath(path);
    const BlockKernelFn kernel = entry && Supported(*entry) ? entry->kernel : nullptr;
    return RunOn(kernel, indicator, open, high, low, close, count, result);
}

void RunIndicatorOnBestPath(Indicator indicator, const float* open, const float* high,
                            const float* low, const float* close, int32_t count, float* result) {
    BlockKernelFn kernel = cachedBestKernel.load(std::memory_order_relaxed);
    if (!kernel) {
        kernel = BestEntry().kernel;  // never null: the portable kernel is always there
        cachedBestKernel.store(kernel, std::memory_order_relaxed);
    }
    RunOn(kernel, indicator, open, high, low, close, count, result);
}

}  // namespace teskorin
