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
    {Path::Avx512, "Avx512", CandleSeriesAvx512, CandleBlockAvx512, ComposeRowsAvx512,
     FeatureAvx512},
    {Path::Avx2, "Avx2", CandleSeriesAvx2, CandleBlockAvx2, ComposeRowsAvx2, FeatureAvx2},
    {Path::Sse2, "Sse2", CandleSeriesSse2, CandleBlockSse2, ComposeRowsSse2, FeatureSse2},
#endif
#if TESKORIN_TARGET_AARCH64
    {Path::Neon, "Neon", CandleSeriesNeon, CandleBlockNeon, ComposeRowsNeon, FeatureNeon},
#endif
    {Path::Portable, "Portable", CandleSeriesPortable, CandleBlockPortable, ComposeRowsPortable, 0},
    {Path::Reference, "Reference", nullptr, nullptr, nullptr, 0},
};

// What this processor runs, worked out on first use: CPUID traps to the
// hypervisor on virtual machines and costs microseconds, too much per call.
// Constant-initialised, so nothing runs at load; threads that race to fill
// these in compute the same values.
constexpr uint32_t kFeaturesKnown = 1u << 31;
std::atomic<uint32_t> cachedFeatures{0};
std::atomic<SeriesKernelFn> cachedBestKernel{nullptr};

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

// The bar loop of the block paths: every bar from WindowLength on in the
// kernel, NoValue where its window is not finite, then the warm-up, last:
// stored first, it overwrote the first block's lead-in when result lay over
// the prices. A result over the prices takes the order that reads every
// price before a result is stored over it (see RunBars); none serves one
// that starts after one price array and before another.
// Returns the path whose kernel ran: the reference's when no bar needed one.
Path RunSeries(SeriesKernelFn series, Indicator indicator, const float* open, const float* high,
               const float* low, const float* close, int32_t count, float* result) {
    if (count <= 0 || AnyNull(open, high, low, close, result)) return Path::Reference;
    const Overlap overlap =
        OverlapOf(open, high, low, close, count, result, size_t(count) * sizeof(float));
    Path ran = Path::Reference;
    if (overlap.startsBefore && overlap.startsAfter) {
        std::fill(result, result + count, NoValue);
        return ran;
    }
    if (count > WindowLength)
        ran = series(PriceSeries{open, high, low, close}, count, indicator == Indicator::Weight,
                     overlap.startsAfter, result);
    std::fill(result, result + std::min(count, WindowLength), NoValue);
    return ran;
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
    if (!entry || !entry->series || !Supported(*entry)) {
        (indicator == Indicator::Code ? CandleCodeReference : CandleWeightReference)(
            open, high, low, close, count, result);
        return Path::Reference;
    }
    return RunSeries(entry->series, indicator, open, high, low, close, count, result);
}

void RunIndicatorOnBestPath(Indicator indicator, const float* open, const float* high,
                            const float* low, const float* close, int32_t count, float* result) {
    SeriesKernelFn series = cachedBestKernel.load(std::memory_order_relaxed);
    if (!series) {
        series = BestEntry().series;  // never null: the portable kernel is always there
        cachedBestKernel.store(series, std::memory_order_relaxed);
    }
    RunSeries(series, indicator, open, high, low, close, count, result);
}

// Interim: two passes until the kernels write both outputs at once.
void RunOnBestPath(const PriceSeries& p, int32_t count, const SeriesOutputs& outputs) {
    if (outputs.code)
        RunIndicatorOnBestPath(Indicator::Code, p.open, p.high, p.low, p.close, count, outputs.code);
    if (outputs.weight)
        RunIndicatorOnBestPath(Indicator::Weight, p.open, p.high, p.low, p.close, count,
                               outputs.weight);
}

}  // namespace teskorin
