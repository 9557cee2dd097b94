#include "dispatch/paths.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "definition/candles.h"
#include "dispatch/cpu_features.h"

namespace teskorin {

namespace {

#define TESKORIN_PATH_ENTRY(Name, features) \
    {Path::Name, #Name, Series##Name, Window##Name, Stream##Name, features},

// The list's entries, then the definition's.
// clang-format off
const PathEntry kPaths[] = {
    TESKORIN_KERNEL_PATHS(TESKORIN_PATH_ENTRY)
    {Path::Reference, "Reference", nullptr, nullptr, nullptr, 0},
};
// clang-format on
#undef TESKORIN_PATH_ENTRY

// What this processor runs, worked out on first use: CPUID traps to the
// hypervisor on virtual machines and costs microseconds, too much per call.
// Constant-initialised, so nothing runs at load; threads that race to fill
// these in compute the same values.
constexpr uint32_t kFeaturesKnown = 1u << 31;
std::atomic<uint32_t> cachedFeatures{0};
std::atomic<const PathEntry*> cachedBest{nullptr};

uint32_t Features() {
    uint32_t bits = cachedFeatures.load(std::memory_order_relaxed);
    if (!(bits & kFeaturesKnown)) {
        bits = kFeaturesKnown | DetectCpuFeatures();
        cachedFeatures.store(bits, std::memory_order_relaxed);
    }
    return bits;
}

bool Supported(const PathEntry& entry) { return (Features() & entry.requires) == entry.requires; }

// The one bar loop around every kernel: the order the outputs allow, the
// kernel for every bar from WindowLength on, then the warm-up, last: stored
// first, it overwrote the first block's lead-in when an output lay over the
// prices.
Path RunSeries(const PathEntry& entry, const PriceSeries& prices, int32_t count,
               const SeriesOutputs& outputs) {
    if (!entry.series) {
        SeriesReference(prices, count, outputs);
        return Path::Reference;
    }
    if (NothingToDo(prices, count, outputs)) return Path::Reference;
    const BarOrder order = OrderFor(prices, count, outputs);
    if (order == BarOrder::None) {
        StoreNoValue(outputs, 0, count);
        return Path::Reference;
    }
    Path ran = Path::Reference;
    if (count > WindowLength) ran = entry.series(prices, count, outputs, order);
    StoreNoValue(outputs, 0, std::min(count, FirstBarWithValue));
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

const PathEntry& BestPath() {
    const PathEntry* best = cachedBest.load(std::memory_order_relaxed);
    if (!best) {
        best = &kPaths[std::size(kPaths) - 2];  // the portable kernel is always there
        for (const PathEntry& entry : kPaths)
            if (entry.series && Supported(entry)) {
                best = &entry;
                break;
            }
        cachedBest.store(best, std::memory_order_relaxed);
    }
    return *best;
}

Path RunOnPath(Path path, const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs) {
    const PathEntry* entry = FindPath(path);
    if (!entry || !Supported(*entry)) entry = FindPath(Path::Reference);
    return RunSeries(*entry, prices, count, outputs);
}

void RunOnBestPath(const PriceSeries& prices, int32_t count, const SeriesOutputs& outputs) {
    RunSeries(BestPath(), prices, count, outputs);
}

}  // namespace teskorin
